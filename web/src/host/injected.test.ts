// The scripts the shell injects into every page (shell/bridge/js), run in a fresh jsdom
// window each, with the shell's placeholders filled in as the shell does.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';

type PageWindow = Window & {
  MouseEvent: typeof MouseEvent;
  HTMLElement: typeof HTMLElement;
  Element: typeof Element;
} & Record<string, unknown>;

const source = (name: string) =>
  readFileSync(resolve(__dirname, `../../../shell/bridge/js/${name}.js`), 'utf8');

function freshWindow(html = '<body></body>'): PageWindow {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const win = frame.contentWindow as unknown as PageWindow;
  win.document.open();
  win.document.write(html);
  win.document.close();
  return win;
}

function run(win: PageWindow, name: string, fill: Record<string, string> = {}) {
  let text = source(name);
  for (const [k, v] of Object.entries(fill)) text = text.replaceAll(`@${k}@`, v);
  new Function('window', 'document', 'HTMLElement', 'Element', text)(
    win,
    win.document,
    win.HTMLElement,
    win.Element,
  );
}

// A page with the bridge replaced by a recorder, for the service scripts.
function pageWithRecorder(html?: string) {
  const win = freshWindow(html);
  const invoke = vi.fn((cmd: string, args?: unknown) => {
    void args;
    return cmd === 'plugin:dialog|confirm'
      ? Promise.reject(`Command ${cmd} not allowed by ACL`)
      : Promise.resolve(null);
  });
  win.__HOST_INTERNALS__ = { invoke };
  return { win, invoke };
}

interface Internals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(cb: (d: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, data: unknown): void;
  plugins: { path: { sep: string; delimiter: string } };
}

function pageWithBridge(reply: (message: string) => Promise<unknown>) {
  const win = freshWindow();
  const postMessage = vi.fn(reply);
  win.webkit = { messageHandlers: { ruvo: { postMessage } } };
  run(win, 'bridge', {
    INVOKE_KEY: 'k3y',
    HANDLER_NAME: 'ruvo',
    PATH_SEP: '/',
    PATH_DELIMITER: ':',
  });
  return { win, postMessage, host: win.__HOST_INTERNALS__ as unknown as Internals };
}

describe('bridge set-up', () => {
  it('sends key, command and arguments, and settles with the answer', async () => {
    const { postMessage, host } = pageWithBridge(async (m) => {
      const req = JSON.parse(m);
      return req.cmd === 'plugin:app|version' ? { value: '0.5.41' } : { error: 'nope' };
    });
    await expect(host.invoke('plugin:app|version')).resolves.toBe('0.5.41');
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({
      key: 'k3y',
      cmd: 'plugin:app|version',
      payload: {},
      options: null,
    });
    await expect(host.invoke('plugin:x|y', { a: 1 })).rejects.toBe('nope');
  });

  it('serialises objects through their IPC method', async () => {
    const { postMessage, host } = pageWithBridge(async () => ({ value: null }));
    const channel = { __HOST_TO_IPC_KEY__: () => '__CHANNEL__:7' };
    await host.invoke('plugin:updater|download', { rid: 1, onEvent: channel });
    expect(JSON.parse(postMessage.mock.calls[0][0]).payload).toEqual({
      rid: 1,
      onEvent: '__CHANNEL__:7',
    });
  });

  it('rejects with the text of a transport failure', async () => {
    const { host } = pageWithBridge(() => Promise.reject(new Error('no reply')));
    await expect(host.invoke('plugin:app|version')).rejects.toBe('no reply');
  });

  it('keeps the key out of page-visible properties and the object fixed', () => {
    const { win, host } = pageWithBridge(async () => ({ value: null }));
    expect(JSON.stringify(Object.keys(host))).not.toContain('k3y');
    expect(() => {
      'use strict';
      win.__HOST_INTERNALS__ = {};
    }).toThrow();
    expect(win.__HOST_INTERNALS__).toBe(host);
    expect(host.plugins.path).toEqual({ sep: '/', delimiter: ':' });
    expect(Object.isFrozen(host.plugins.path)).toBe(true);
  });

  it('runs once-only callbacks once and others until unregistered', () => {
    const { host } = pageWithBridge(async () => ({ value: null }));
    const once = vi.fn();
    const many = vi.fn();
    const a = host.transformCallback(once, true);
    const b = host.transformCallback(many, false);
    expect(a).not.toBe(b);
    host.runCallback(a, 1);
    host.runCallback(a, 2);
    host.runCallback(b, 1);
    host.runCallback(b, 2);
    expect(once.mock.calls).toEqual([[1]]);
    expect(many.mock.calls).toEqual([[1], [2]]);
    host.unregisterCallback(b);
    host.runCallback(b, 3);
    expect(many).toHaveBeenCalledTimes(2);
  });

  it('rejects every call when the transport is missing', async () => {
    const win = freshWindow();
    run(win, 'bridge', {
      INVOKE_KEY: 'k',
      HANDLER_NAME: 'ruvo',
      PATH_SEP: '/',
      PATH_DELIMITER: ':',
    });
    const host = win.__HOST_INTERNALS__ as unknown as Internals;
    await expect(host.invoke('plugin:app|version')).rejects.toBe(
      'the page bridge is not available',
    );
  });
});

describe('event script', () => {
  it('drops a listener callback through the bridge', () => {
    const { win, host } = pageWithBridge(async () => ({ value: null }));
    run(win, 'event');
    const cb = vi.fn();
    const id = host.transformCallback(cb);
    (
      win.__HOST_EVENT_PLUGIN_INTERNALS__ as { unregisterListener(e: string, id: number): void }
    ).unregisterListener('x', id);
    host.runCallback(id, 1);
    expect(cb).not.toHaveBeenCalled();
  });
});

describe('external links', () => {
  const html = `<body>
    <a id="blank" href="https://ruvo.app/docs" target="_blank"><span id="icon">i</span></a>
    <a id="same" href="https://ruvo.app/docs">same</a>
    <a id="mail" href="mailto:ana@example.com" target="_blank">mail</a>
    <a id="ftp" href="ftp://files.example/x" target="_blank">ftp</a>
    <a id="outer" href="https://outer.example/" target="_blank"><a id="inner" href="ftp://x/">x</a></a>
    <div id="plain">text</div>
  </body>`;

  function click(win: PageWindow, id: string) {
    const event = new win.MouseEvent('click', { bubbles: true, cancelable: true });
    // Keep jsdom from trying to navigate on the clicks left alone.
    win.document.addEventListener('click', (e) => e.preventDefault(), { once: true });
    const defaultBefore = event.defaultPrevented;
    win.document.getElementById(id)!.dispatchEvent(event);
    return { cancelledByScript: !defaultBefore && event.defaultPrevented };
  }

  it.each([
    ['blank', 'https://ruvo.app/docs'],
    ['icon', 'https://ruvo.app/docs'],
    ['mail', 'mailto:ana@example.com'],
  ])('hands a "_blank" link to the system (%s)', (id, path) => {
    const { win, invoke } = pageWithRecorder(html);
    run(win, 'shell');
    click(win, id);
    expect(invoke).toHaveBeenCalledWith('plugin:shell|open', { path });
  });

  it.each(['same', 'ftp', 'plain', 'inner'])('leaves %s alone', (id) => {
    const { win, invoke } = pageWithRecorder(html);
    run(win, 'shell');
    click(win, id);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('cancels the click it hands over', () => {
    const { win } = pageWithRecorder(html);
    run(win, 'shell');
    const event = new win.MouseEvent('click', { bubbles: true, cancelable: true });
    win.document.getElementById('blank')!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('native alert and confirm', () => {
  it('sends alert text without waiting and makes confirm a rejecting promise', async () => {
    const { win, invoke } = pageWithRecorder();
    run(win, 'dialog');
    expect((win.alert as (m: unknown) => unknown)(42)).toBeUndefined();
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|message', { message: '42' });
    const answer = (win.confirm as unknown as (m: unknown) => Promise<unknown>)('¿Seguro?');
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|confirm', { message: '¿Seguro?' });
    await expect(answer).rejects.toBe('Command plugin:dialog|confirm not allowed by ACL');
  });
});

describe('drag regions', () => {
  const html = `<body>
    <div id="deep" data-host-drag-region="deep">
      <span id="text">title</span>
      <button id="button"><span id="button-label">x</span></button>
      <div id="role" role="tab">tab</div>
      <div id="tabindex" tabindex="0">focusable</div>
      <div id="untabbable" tabindex="-1">not focusable</div>
      <div id="editable" contenteditable="true">edit</div>
      <div id="not-editable" contenteditable="false">fixed</div>
      <div id="off" data-host-drag-region="false"><span id="off-text">no</span></div>
    </div>
    <div id="shallow" data-host-drag-region=""><span id="shallow-child">c</span></div>
    <div id="true" data-host-drag-region="true"></div>
    <div id="outside">outside</div>
  </body>`;

  it.each([
    ['text', 1, 'start_dragging'],
    ['text', 2, 'internal_toggle_maximize'],
    ['deep', 1, 'start_dragging'],
    ['untabbable', 1, 'start_dragging'],
    ['not-editable', 1, 'start_dragging'],
    ['shallow', 1, 'start_dragging'],
    ['true', 2, 'internal_toggle_maximize'],
    ['button', 1, null],
    ['button-label', 1, null],
    ['role', 1, null],
    ['tabindex', 1, null],
    ['editable', 1, null],
    ['off-text', 1, null],
    ['shallow-child', 1, null],
    ['outside', 1, null],
    ['text', 3, null],
  ] as const)('mousedown on %s with %i clicks → %s', (id, detail, command) => {
    const { win, invoke } = pageWithRecorder(html);
    run(win, 'window');
    const later = vi.fn();
    win.document.addEventListener('mousedown', later);
    const event = new win.MouseEvent('mousedown', {
      bubbles: true,
      cancelable: true,
      button: 0,
      detail,
    });
    win.document.getElementById(id)!.dispatchEvent(event);
    if (command === null) {
      expect(invoke).not.toHaveBeenCalled();
      expect(later).toHaveBeenCalled();
    } else {
      expect(invoke).toHaveBeenCalledWith(`plugin:window|${command}`);
      expect(event.defaultPrevented).toBe(true);
      expect(later).not.toHaveBeenCalled(); // other listeners never see it
    }
  });

  it('ignores buttons other than the left one', () => {
    const { win, invoke } = pageWithRecorder(html);
    run(win, 'window');
    const event = new win.MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 });
    win.document.getElementById('text')!.dispatchEvent(event);
    expect(invoke).not.toHaveBeenCalled();
  });
});
