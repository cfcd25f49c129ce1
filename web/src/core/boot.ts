// What the page address asks for at start: a composer prefill, a password reset, an e-mail
// check. The query is read once and dropped from the address without a reload.

export interface BootQuery {
  prompt?: string;
  reset?: string;
  verify?: string;
}

export function readBootQuery(): BootQuery {
  const q = new URLSearchParams(window.location.search);
  const out: BootQuery = {
    prompt: q.get('prompt') ?? undefined,
    reset: q.get('reset') ?? undefined,
    verify: q.get('verify') ?? undefined,
  };
  if (out.prompt !== undefined || out.reset !== undefined || out.verify !== undefined) {
    window.history.replaceState(window.history.state, '', window.location.pathname);
  }
  return out;
}
