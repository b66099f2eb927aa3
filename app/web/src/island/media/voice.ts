// The voice commands of what is playing: skip, pause and play, shuffle and
// repeat, the playing program's volume, and what the track is.
import { translate as t } from "../../engine/i18n";
import type { IslandStore } from "../../engine/store";
import type { ActionRun, VoiceAction } from "../voice/actions";
import { mediaAction, mediaVolume } from "./controls";
import { readPlaying, stepVolume, type MediaAction, type Playing } from "./rules";

const NOTHING = "Nothing is playing right now.";
const CANNOT = "This player doesn't let me change that from here.";
export const VOLUME_STEP = 0.15;

// What plays, or null after saying that nothing does.
function playing(run: ActionRun): Playing | null {
  const p = readPlaying(run.hooks.store.media);
  if (!p) run.show("error", t(NOTHING));
  return p;
}

async function send(run: ActionRun, store: IslandStore, action: MediaAction, done: string): Promise<void> {
  if (await mediaAction(store, action)) run.show("done", t(done));
  else run.show("error", t(CANNOT));
}

function skip(action: "next" | "prev", done: string): VoiceAction {
  return async (run) => {
    const p = playing(run);
    if (!p) return;
    if (!(action === "next" ? p.canNext : p.canPrev)) {
      run.show("error", t(CANNOT));
      return;
    }
    await send(run, run.hooks.store, action, done);
  };
}

function toggleTo(play: boolean): VoiceAction {
  return async (run) => {
    const p = playing(run);
    if (!p) return;
    if ((p.status === "playing") === play) {
      run.show("done", t(play ? "It's already playing." : "It's already paused."));
      return;
    }
    if (!p.canToggle) {
      run.show("error", t(CANNOT));
      return;
    }
    await send(run, run.hooks.store, "toggle", play ? "Playing." : "Paused.");
  };
}

function switchMode(action: "shuffle" | "repeat", done: string): VoiceAction {
  return async (run) => {
    const p = playing(run);
    if (!p) return;
    if ((action === "shuffle" ? p.shuffle : p.repeat) === null) {
      run.show("error", t(CANNOT));
      return;
    }
    await send(run, run.hooks.store, action, done);
  };
}

// The program's level moved by `by`, or set to `to`.
function volume(change: { by?: number; to?: number }): VoiceAction {
  return async (run) => {
    if (!playing(run)) return;
    let level = change.to ?? null;
    if (level === null) {
      const now = await mediaVolume(null);
      if (now === null) {
        run.show("error", t(CANNOT));
        return;
      }
      level = stepVolume(now, change.by ?? 0);
    }
    const set = await mediaVolume(level);
    if (set === null) run.show("error", t(CANNOT));
    else run.show("done", t("Volume at {n}%.", { n: Math.round(set * 100) }));
  };
}

export const MEDIA_VOICE: Readonly<Record<string, VoiceAction>> = {
  "music.next": skip("next", "Skipped to the next one."),
  "music.prev": skip("prev", "Back to the previous one."),
  "music.pause": toggleTo(false),
  "music.resume": toggleTo(true),
  "music.shuffle": switchMode("shuffle", "Shuffle switched."),
  "music.repeat": switchMode("repeat", "Repeat switched."),
  "music.volumeUp": volume({ by: VOLUME_STEP }),
  "music.volumeDown": volume({ by: -VOLUME_STEP }),
  "music.mute": volume({ to: 0 }),
  "music.nowPlaying": (run) => {
    const p = playing(run);
    if (!p) return;
    const text = p.artist ? t("Now playing: {title}, by {artist}.", { title: p.title, artist: p.artist }) : t("Now playing: {title}.", { title: p.title });
    run.show("done", text, { speak: true });
  },
};
