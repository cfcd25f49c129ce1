/**
 * Registers the offline cache worker. Only a site served over https gets one: inside the
 * desktop shell the embedded copy runs on the app origin, where a worker would only cache
 * what is already compiled in. Registration waits for the page's load event so it never
 * competes with the first render, and a failure costs only offline use, so it is ignored.
 */
export function registerServiceWorker(win: Window = window): void {
  if (!('serviceWorker' in win.navigator) || win.location.protocol !== 'https:') {
    return;
  }
  const register = () => {
    try {
      win.navigator.serviceWorker.register('/sw.js').catch(() => undefined);
    } catch {
      // Some browsers throw instead of rejecting (for example in private windows).
    }
  };
  if (win.document.readyState === 'complete') {
    register();
  } else {
    win.addEventListener('load', register, { once: true });
  }
}
