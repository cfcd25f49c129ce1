import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { lookup } from '../../core';
import { MediaView } from './MediaView';

afterEach(cleanup);

describe('MediaView', () => {
  it.each([
    ['image/webp', 'img', 'data:image/webp;base64,QUJD'],
    ['video/mp4', 'video', 'data:video/mp4;base64,QUJD'],
    ['audio/wav', 'audio', 'data:audio/wav;base64,QUJD'],
    ['application/zip', 'a', 'data:application/zip;base64,QUJD'],
  ])('shows %s as <%s>', (mime, tag, url) => {
    const { container } = render(<MediaView record={{ b64: 'QUJD', mime }} t={lookup('en')} />);
    const el = container.firstElementChild!;
    expect(el.tagName.toLowerCase()).toBe(tag);
    expect(el.getAttribute(tag === 'a' ? 'href' : 'src')).toBe(url);
    if (tag === 'img') expect(el.getAttribute('alt')).toBe('imagen generada');
    if (tag === 'video' || tag === 'audio') expect(el.hasAttribute('controls')).toBe(true);
    if (tag === 'a') expect(el.textContent).toBe('Download media');
  });
});
