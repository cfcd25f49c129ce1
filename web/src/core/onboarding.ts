// Whether this browser profile has finished (or skipped) the first-run steps. Read at start, so
// it stays out of the overlay's own chunk.
const ONBOARDED_KEY = 'ruvo_onboarded';

export function onboardingDone(): boolean {
  try {
    return localStorage.getItem(ONBOARDED_KEY) !== null;
  } catch {
    return false;
  }
}

export function markOnboarded(): void {
  try {
    localStorage.setItem(ONBOARDED_KEY, '1');
  } catch {
    // hidden for this page at least
  }
}
