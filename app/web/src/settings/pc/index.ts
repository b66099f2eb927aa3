// The page "pc": when to ask before a task, the AI that plans and what it
// can do, screen captures for online AIs, the folders the assistant may touch
// and the tasks of the last 30 days with their undo. Its texts are Portuguese
// only, as the assistant's PC pages are.
import { NativeApi } from "../../engine/native";
import { loadHistory, undoHistoryTask, type HistoryEntry } from "../../island/pc/history";
import { capsKey, type PcPlaces } from "../../pc/planner";
import type { SettingsContext } from "../context";
import { providerName } from "../overview/rows";
import { button, el, footnote, group, input, notice, row, seg, toggle } from "../widgets";
import { checkFolder } from "./folders";
import "./pc.css";

export const HISTORY_SHOWN = 40;

const two = (n: number) => String(n).padStart(2, "0");
// "{dd/MM HH:mm} · {done} de {total} passos", with " · desfeita".
export function taskLine(e: HistoryEntry): string {
  const d = new Date(e.at);
  const steps = Array.isArray(e.steps) ? e.steps : [];
  const done = steps.filter((s) => s?.status === "done").length;
  const when = `${two(d.getDate())}/${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${when} · ${done} de ${steps.length} passos${e.undone ? " · desfeita" : ""}`;
}

export function capsLabel(places: Pick<PcPlaces, "provider" | "model" | "screen">, caps: unknown): string {
  const known = caps && typeof caps === "object" ? (caps as Record<string, unknown>)[capsKey(places)] : undefined;
  if (places.screen === "no" || known === "tools") return "Só ferramentas";
  if (places.screen === "yes" || known === "screen") return "Ferramentas + tela";
  return "Testado na primeira tarefa de tela";
}

const folderList = (ctx: SettingsContext): string[] =>
  Array.isArray(ctx.settings.pcFolders) ? ctx.settings.pcFolders.filter((f): f is string => typeof f === "string") : [];

function folders(ctx: SettingsContext, places: PcPlaces | null): HTMLElement {
  const list = el("div", "pc-folders");
  const paint = () => {
    list.replaceChildren(
      row(places?.profile || "Pasta do usuário", "Sempre"),
      ...folderList(ctx).map((f) =>
        row(
          f,
          null,
          button("Tirar", () => {
            ctx.settings.pcFolders = folderList(ctx).filter((x) => x !== f);
            void ctx.save();
            paint();
          }),
        ),
      ),
    );
  };
  paint();
  const field = input("", "/home/voce/Projetos");
  field.classList.add("pc-folder-field");
  const message = el("div", "pc-folder-message");
  const add = button("Adicionar", () => {
    const checked = checkFolder(field.value, folderList(ctx));
    message.replaceChildren();
    if (checked && "error" in checked) {
      message.append(notice(checked.error, "warn"));
      return;
    }
    field.value = "";
    if (!checked) return;
    ctx.settings.pcFolders = [...folderList(ctx), checked.folder];
    void ctx.save();
    paint();
  });
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") add.click();
  });
  return group("Pastas onde ele pode mexer", list, el("div", "setting pc-folder-add", field, add), message);
}

function history(entries: HistoryEntry[]): HTMLElement {
  if (!entries.length) return group("Tarefas dos últimos 30 dias", footnote("Nenhuma tarefa ainda."));
  const rows = entries.slice(0, HISTORY_SHOWN).map((e) => {
    const line = el("div", "setting-about", taskLine(e));
    const controls: HTMLElement[] = [];
    if (Array.isArray(e.undo) && e.undo.length && !e.undone) {
      const undo = button("Desfazer", async () => {
        undo.disabled = true;
        const failures = await undoHistoryTask(e.id, Date.now());
        e.undone = true;
        line.textContent = taskLine(e);
        undo.replaceWith(el("span", "pc-undone", failures?.length ? `Desfeito, menos: ${failures.join("; ")}` : "Desfeita"));
      });
      controls.push(undo);
    }
    return el("div", "setting pc-task", el("div", "setting-text", el("div", "setting-name", e.request), line), el("div", "setting-control", ...controls));
  });
  return group("Tarefas dos últimos 30 dias", ...rows);
}

export async function buildPc(ctx: SettingsContext): Promise<Node[]> {
  const s = ctx.settings;
  const intro = footnote("O Tovel pode mexer no PC quando você pede: organizar arquivos, abrir apps e sites, digitar e clicar. Tudo o que ele muda nos arquivos pode ser desfeito por 30 dias.");
  const approve = group(
    null,
    row(
      "Pedir aprovação",
      null,
      seg(
        [
          ["complex", "Só tarefas grandes"],
          ["always", "Sempre"],
        ] as const,
        s.pcApprove === "always" ? "always" : "complex",
        (v) => {
          s.pcApprove = v;
          void ctx.save();
        },
        "Pedir aprovação",
      ),
    ),
  );
  const [places, entries] = await Promise.all([NativeApi.pcPlaces<PcPlaces | null>(), loadHistory(Date.now())]);
  if (s.pcActions !== true)
    return [intro, approve, notice("Com as Ações no PC desligadas, os comandos de voz do próprio Tovel continuam funcionando."), history(entries)];
  const ai = group(
    null,
    row("IA que planeja", places ? capsLabel(places, s.pcCaps) : null, el("span", "pc-provider", places ? providerName(places.provider) : "—")),
    places?.cloud
      ? row(
          "Capturas da tela para IAs online",
          "A IA escolhida roda fora deste PC: as capturas vão para ela.",
          toggle(s.pcScreenCloud === true, (on) => {
            s.pcScreenCloud = on;
            void ctx.save();
          }, "Capturas da tela para IAs online"),
        )
      : null,
  );
  return [intro, approve, ai, folders(ctx, places), history(entries)];
}
