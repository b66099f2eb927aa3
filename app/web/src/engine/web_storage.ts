// The page's web storage, or null where the engine refuses it (storage
// turned off, an opaque origin): reading it may throw, so it is asked here.
type Holder = { localStorage?: Storage; sessionStorage?: Storage } | null | undefined;

export function localStorageOf(win: Holder = globalThis): Storage | null {
  try {
    return win?.localStorage ?? null;
  } catch {
    return null;
  }
}

export function sessionStorageOf(win: Holder = globalThis): Storage | null {
  try {
    return win?.sessionStorage ?? null;
  } catch {
    return null;
  }
}
