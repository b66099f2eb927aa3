// The island's lock screen on the built page: the start-of-program lock and a
// reload while locked, the countdown after the fifth wrong password, the
// answers that unlock and those that do not, the reset's expired window, and
// when locking Windows or an idle PC locks the island.
import { afterEach, describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { openIsland, type IslandOptions, type IslandPage } from "./island_harness";

const browser = useBrowser();
let open: IslandPage | null = null;
afterEach(async () => {
  await open?.close();
  open = null;
});

// The page locked at its start, the lock screen shown once the greeting is over.
async function lockedAtStart(options: IslandOptions = {}): Promise<IslandPage> {
  open = await openIsland(browser(), { ...options, answers: { lock_status: true, ...options.answers } });
  await open.run(8000);
  return open;
}

const look = (p: IslandPage) =>
  p.c((c) => ({ presence: c.fsm.state, view: c.store.view, locked: c.store.locked, atLaunch: c.store.lockedAtLaunch }));
const statusLine = (p: IslandPage) =>
  p.page.evaluate(() => {
    const s = document.querySelector(".lock-status")!;
    return { text: s.textContent, bad: s.classList.contains("bad") };
  });

// Types into the lock screen and presses Enter; waits in page time for the answer.
async function enter(p: IslandPage, text: string, selector = ".lock-input"): Promise<void> {
  await p.page.fill(selector, text);
  await p.page.press(selector, "Enter");
  await settle(p);
}
async function settle(p: IslandPage): Promise<void> {
  for (let i = 0; i < 40 && (await p.c((c) => c.lockView.busy)); i++) await p.run(25);
}

describe("the lock screen", () => {
  it("locks at the start once per web view, and a reload comes back locked without asking again", async () => {
    const p = await lockedAtStart();
    expect(await look(p)).toMatchObject({ presence: "home", view: "lock", locked: true, atLaunch: true });
    expect(p.calls("lock_mode").map((c) => c.args.on)).toEqual([true]);
    expect(await p.c((c) => c.drivers.idle.act?.name ?? c.drivers.idle.last)).toBe("cover");
    p.shell.calls.length = 0;
    await p.page.reload();
    await p.page.waitForFunction(() => document.documentElement.dataset.ready === "1");
    await p.run(1000);
    expect(await look(p)).toMatchObject({ locked: true, atLaunch: true });
    expect(p.calls("lock_status")).toEqual([]);
    expect(p.calls("lock_mode").map((c) => c.args.on)).toEqual([true]);
  });

  it("the fifth wrong password starts a 30 s countdown that holds the input until it ends", async () => {
    const p = await lockedAtStart();
    let tries = 0;
    p.shell.on("lock_verify", () => {
      throw new Error(++tries < 5 ? "wrong" : "wait:30");
    });
    for (let i = 0; i < 4; i++) await enter(p, `guess ${i}`);
    expect(await statusLine(p)).toEqual({ text: "Senha errada.", bad: true });
    await enter(p, "guess 4");
    expect(p.calls("lock_verify").map((c) => c.args.password)).toEqual(["guess 0", "guess 1", "guess 2", "guess 3", "guess 4"]);
    expect((await statusLine(p)).text).toBe("Muitas senhas erradas. Tente de novo em 30 s.");
    const held = () => p.page.evaluate(() => [".lock-input", ".lock-go"].map((s) => (document.querySelector(s) as HTMLInputElement).disabled));
    expect(await held()).toEqual([true, true]);
    expect(await p.page.inputValue(".lock-input")).toBe("");
    await p.run(1000);
    expect((await statusLine(p)).text).toBe("Muitas senhas erradas. Tente de novo em 29 s.");
    await p.run(28_000);
    expect((await statusLine(p)).text).toBe("Muitas senhas erradas. Tente de novo em 1 s.");
    expect(await held()).toEqual([true, true]);
    await p.run(1000);
    expect(await statusLine(p)).toEqual({ text: "", bad: false });
    expect(await held()).toEqual([false, false]);
    expect(await look(p)).toMatchObject({ locked: true });
  });

  it("'notSet' unlocks with any text, a keyring that cannot be read keeps the lock and offers its prompt", async () => {
    const p = await lockedAtStart();
    // Behind the password the rail and the collapse button are neither drawn nor reached.
    const chrome = () =>
      p.page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".rail, #collapse-btn")].map((e) => {
          const r = e.getBoundingClientRect();
          const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          return { shown: getComputedStyle(e).display !== "none" && r.width > 0, reached: !!hit && e.contains(hit) };
        }),
      );
    const locked = await chrome();
    expect(locked.length).toBeGreaterThanOrEqual(3);
    expect(locked.every((e) => !e.shown && !e.reached)).toBe(true);
    // A locked keyring: the lock stays shut, says why and offers the keyring's own prompt.
    p.shell.fail("lock_verify", "store:Platform secure storage failure: the keyring is locked");
    await enter(p, "anything");
    expect(await look(p)).toMatchObject({ view: "lock", locked: true });
    expect(await statusLine(p)).toEqual({ text: "O chaveiro está bloqueado, então a senha não pode ser conferida agora.", bad: true });
    const storeButton = () => p.page.$eval(".lock-store", (b) => ({ shown: !(b as HTMLElement).hidden, text: b.textContent }));
    expect(await storeButton()).toEqual({ shown: true, text: "Desbloquear o chaveiro" });
    p.shell.fail("lock_unlock_store", "Platform secure storage failure: the keyring is locked");
    await p.page.click(".lock-store");
    await settle(p);
    expect(await statusLine(p)).toEqual({ text: "O chaveiro continua bloqueado.", bad: true });
    p.shell.answer("lock_unlock_store", null);
    await p.page.click(".lock-store");
    await settle(p);
    expect(await statusLine(p)).toEqual({ text: "O chaveiro está aberto: digite a senha.", bad: false });
    expect((await storeButton()).shown).toBe(false);
    p.shell.fail("lock_verify", "store:Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    await enter(p, "anything");
    expect(await statusLine(p)).toEqual({ text: "O chaveiro não pode ser lido agora, então a senha não pode ser conferida.", bad: true });
    p.shell.fail("lock_verify", "notSet");
    await enter(p, "anything");
    await p.run(500);
    expect(await look(p)).toMatchObject({ locked: false, atLaunch: false });
    expect(p.calls("lock_mode").map((c) => c.args.on)).toEqual([true, false]);
    expect((await chrome()).some((e) => e.shown)).toBe(true);
  });

  it("a confirmed reset that answers 'notAllowed' returns to the password with the ask to confirm again", async () => {
    const p = await lockedAtStart();
    let confirm!: (answer: null) => void;
    p.shell.on("lock_forgot", () => new Promise<null>((ok) => (confirm = ok)));
    await p.page.click(".lock-forgot");
    // A click into the system's prompt is no click away from the island.
    const before = await look(p);
    await p.emit("click-outside", null);
    await p.run(500);
    expect(await look(p)).toEqual(before);
    confirm(null);
    await settle(p);
    expect(await p.c((c) => c.lockView.mode)).toBe("reset");
    expect(await p.page.evaluate(() => document.querySelector(".lock-view")!.classList.contains("resetting"))).toBe(true);
    await p.page.fill(".lock-input", "abc");
    await p.page.fill(".lock-confirm", "abc");
    await p.page.click(".lock-go");
    await settle(p);
    expect((await statusLine(p)).text).toBe("A senha precisa de pelo menos 4 caracteres.");
    expect(p.calls("lock_reset")).toEqual([]);
    p.shell.fail("lock_reset", "notAllowed");
    await p.page.fill(".lock-input", "fresh one");
    await p.page.fill(".lock-confirm", "fresh one");
    await p.page.click(".lock-go");
    await settle(p);
    expect(await p.c((c) => c.lockView.mode)).toBe("enter");
    expect(await statusLine(p)).toEqual({ text: "Demorou demais: confirme de novo que é você.", bad: true });
    expect(await look(p)).toMatchObject({ locked: true });

    p.shell.fail("lock_forgot", "cancelled");
    await p.page.click(".lock-forgot");
    await settle(p);
    expect(await p.c((c) => c.lockView.mode)).toBe("enter");
    expect((await statusLine(p)).text).toBe("Não foi confirmado.");
  });

  it("locks with Windows only while lockWithWindows is on", async () => {
    for (const lockWithWindows of [false, true]) {
      open = await openIsland(browser(), {
        settings: { lockWithWindows },
        answers: { lock_status: true },
        session: { "tovel-started": "1" },
      });
      await open.run(8000);
      await open.emit("session-locked", true);
      await open.run(1200);
      expect((await look(open)).locked).toBe(lockWithWindows);
      await open.close();
      open = null;
    }
  });

  it("the idle lock waits while a Pomodoro runs", async () => {
    open = await openIsland(browser(), {
      settings: { lockIdleMinutes: 5 },
      answers: { lock_status: true, pc_idle_ms: 6 * 60_000 },
      session: { "tovel-started": "1" },
    });
    const p = open;
    await p.run(8000);
    await p.c((c) => {
      c.store.pomodoro = { ...(c.store.pomodoro ?? {}), status: "running" };
    });
    await p.run(31_000);
    expect((await look(p)).locked).toBe(false);
    await p.c((c) => {
      c.store.pomodoro = { ...c.store.pomodoro, status: "idle" };
    });
    await p.run(31_000);
    expect((await look(p)).locked).toBe(true);
    expect(p.calls("log_line").map((c) => c.args.message)).toContain("lock: 6 min unused");
  });
});
