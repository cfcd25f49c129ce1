import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { createNoticeStore } from './frame-context';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('a flashed notice clears itself, but never a newer one', () => {
  const notice = createNoticeStore();
  notice.flash('Enlace copiado', 2000);
  vi.advanceTimersByTime(1000);
  notice.flash('Importando…', 5000);
  vi.advanceTimersByTime(1500); // the first flash's time is over
  expect(notice.get()).toBe('Importando…');
  notice.set('Guardado');
  vi.advanceTimersByTime(5000); // so is the second's
  expect(notice.get()).toBe('Guardado');
  notice.flash('Guardado', 1000); // the same text again starts its time again
  vi.advanceTimersByTime(1000);
  expect(notice.get()).toBeNull();
});
