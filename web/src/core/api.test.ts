import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

let calls: Call[] = [];
let reply: () => Response = () => new Response('{}', { status: 200 });

beforeEach(() => {
  calls = [];
  reply = () => new Response('{"ok":true}', { status: 200 });
  localStorage.clear();
  vi.resetModules();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({
        url,
        method: init.method ?? 'GET',
        headers: { ...(init.headers as Record<string, string>) },
        body: init.body,
      });
      return reply();
    }),
  );
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete (window as unknown as Record<string, unknown>).__HOST_INTERNALS__;
  delete (window as unknown as Record<string, unknown>).__HOST__;
});

async function load() {
  return import('./api');
}

const L = 'http://localhost:8000';
type Api = Awaited<ReturnType<typeof load>>['api'];

// [operation call, method, url, JSON body or undefined, carries the token]
const cases: [string, (a: Api) => Promise<unknown>, string, string, unknown, boolean][] = [
  [
    'register',
    (a) => a.register('e@x', 'pw'),
    'POST',
    '/auth/register',
    { email: 'e@x', password: 'pw', name: '' },
    false,
  ],
  [
    'login',
    (a) => a.login('e@x', 'pw'),
    'POST',
    '/auth/login',
    { email: 'e@x', password: 'pw' },
    false,
  ],
  ['verifyEmail', (a) => a.verifyEmail('v1'), 'POST', '/auth/verify', { token: 'v1' }, false],
  [
    'forgotPassword',
    (a) => a.forgotPassword('e@x'),
    'POST',
    '/auth/forgot',
    { email: 'e@x' },
    false,
  ],
  [
    'resetPassword',
    (a) => a.resetPassword('r1', 'pw'),
    'POST',
    '/auth/reset',
    { token: 'r1', password: 'pw' },
    false,
  ],
  [
    'changePassword',
    (a) => a.changePassword('a', 'b'),
    'POST',
    '/auth/password',
    { current_password: 'a', new_password: 'b' },
    true,
  ],
  ['me', (a) => a.me(), 'GET', '/auth/me', undefined, true],
  ['web3Nonce', (a) => a.web3Nonce('0xab'), 'POST', '/auth/web3/nonce', { address: '0xab' }, false],
  [
    'web3Login',
    (a) => a.web3Login('n', 's'),
    'POST',
    '/auth/web3/login',
    { nonce_token: 'n', signature: 's' },
    false,
  ],
  [
    'web3Vincular',
    (a) => a.web3Vincular('n', 's'),
    'POST',
    '/auth/web3/vincular',
    { nonce_token: 'n', signature: 's' },
    true,
  ],
  ['getPersonalize', (a) => a.getPersonalize(), 'GET', '/personalize', undefined, true],
  [
    'setPersonalize',
    (a) => a.setPersonalize('hi', 'brief'),
    'PUT',
    '/personalize',
    { custom_instructions: 'hi', style: 'brief' },
    true,
  ],
  ['models', (a) => a.models(), 'GET', '/models', undefined, false],
  [
    'compactSession',
    (a) => a.compactSession('s1'),
    'POST',
    '/sessions/s1/compact',
    undefined,
    true,
  ],
  [
    'rateMessage',
    (a) => a.rateMessage('s1', 'm2', null),
    'POST',
    '/sessions/s1/messages/m2/rate',
    { rating: null },
    true,
  ],
  [
    'generarMedia',
    (a) => a.generarMedia({ prompt: 'p', modalidad: 'imagen' }),
    'POST',
    '/red/media',
    { prompt: 'p', modalidad: 'imagen' },
    true,
  ],
  [
    'guardarMedia',
    (a) => a.guardarMedia('s1', 'p', 'imagen', 'image/png'),
    'POST',
    '/sessions/s1/media',
    { prompt: 'p', tipo: 'imagen', mime: 'image/png' },
    true,
  ],
  ['listSessions', (a) => a.listSessions(), 'GET', '/sessions', undefined, true],
  [
    'listSessions filtered',
    (a) => a.listSessions({ projectId: 'p 1', archived: true }),
    'GET',
    '/sessions?project_id=p+1&archived=true',
    undefined,
    true,
  ],
  ['createSession', (a) => a.createSession(), 'POST', '/sessions', {}, true],
  [
    'createSession persona',
    (a) => a.createSession({ personaId: 'pe' }),
    'POST',
    '/sessions',
    { persona_id: 'pe' },
    true,
  ],
  ['getSession', (a) => a.getSession('s1'), 'GET', '/sessions/s1', undefined, true],
  [
    'renameSession',
    (a) => a.renameSession('s1', 'T'),
    'PATCH',
    '/sessions/s1',
    { title: 'T' },
    true,
  ],
  [
    'updateSession',
    (a) => a.updateSession('s1', { pinned: true }),
    'PATCH',
    '/sessions/s1',
    { pinned: true },
    true,
  ],
  ['deleteSession', (a) => a.deleteSession('s1'), 'DELETE', '/sessions/s1', undefined, true],
  [
    'searchInChats',
    (a) => a.searchInChats('a&b é'),
    'GET',
    '/sessions/search?q=a%26b+%C3%A9',
    undefined,
    true,
  ],
  ['listProjects', (a) => a.listProjects(), 'GET', '/projects', undefined, true],
  ['createProject', (a) => a.createProject('P'), 'POST', '/projects', { name: 'P' }, true],
  [
    'updateProject',
    (a) => a.updateProject('p1', 'I'),
    'PATCH',
    '/projects/p1',
    { instructions: 'I' },
    true,
  ],
  ['deleteProject', (a) => a.deleteProject('p1'), 'DELETE', '/projects/p1', undefined, true],
  [
    'listProjectFiles',
    (a) => a.listProjectFiles('p1'),
    'GET',
    '/projects/p1/files',
    undefined,
    true,
  ],
  [
    'deleteProjectFile',
    (a) => a.deleteProjectFile('p1', 'f2'),
    'DELETE',
    '/projects/p1/files/f2',
    undefined,
    true,
  ],
  ['listPersonas', (a) => a.listPersonas(), 'GET', '/personas', undefined, true],
  [
    'createPersona',
    (a) => a.createPersona('N', '🙂', 'I'),
    'POST',
    '/personas',
    { name: 'N', emoji: '🙂', instructions: 'I' },
    true,
  ],
  [
    'sharePersona',
    (a) => a.sharePersona('x', true),
    'PATCH',
    '/personas/x',
    { shared: true },
    true,
  ],
  ['deletePersona', (a) => a.deletePersona('x'), 'DELETE', '/personas/x', undefined, true],
  ['listMemory', (a) => a.listMemory(), 'GET', '/memory', undefined, true],
  ['addMemory', (a) => a.addMemory('c'), 'POST', '/memory', { content: 'c' }, true],
  ['deleteMemory', (a) => a.deleteMemory('m'), 'DELETE', '/memory/m', undefined, true],
  ['listConnectors', (a) => a.listConnectors(), 'GET', '/connectors', undefined, true],
  [
    'connectorDirectory',
    (a) => a.connectorDirectory(),
    'GET',
    '/connectors/directory',
    undefined,
    false,
  ],
  [
    'addConnector',
    (a) => a.addConnector('n', 'u'),
    'POST',
    '/connectors',
    { name: 'n', url: 'u', auth_token: '' },
    true,
  ],
  ['testConnector', (a) => a.testConnector('c'), 'POST', '/connectors/c/test', undefined, true],
  ['toggleConnector', (a) => a.toggleConnector('c'), 'PATCH', '/connectors/c', undefined, true],
  ['deleteConnector', (a) => a.deleteConnector('c'), 'DELETE', '/connectors/c', undefined, true],
  ['googleStatus', (a) => a.googleStatus(), 'GET', '/oauth/google/status', undefined, true],
  [
    'googleConfig',
    (a) => a.googleConfig(' id ', ' s '),
    'POST',
    '/oauth/google/config',
    { client_id: 'id', client_secret: 's' },
    true,
  ],
  ['googleStart', (a) => a.googleStart(), 'GET', '/oauth/google/start', undefined, true],
  ['googleDisconnect', (a) => a.googleDisconnect(), 'DELETE', '/oauth/google', undefined, true],
  ['createTask', (a) => a.createTask('p'), 'POST', '/tasks', { prompt: 'p' }, true],
  ['listTasks', (a) => a.listTasks(), 'GET', '/tasks', undefined, true],
  ['getTask', (a) => a.getTask('t'), 'GET', '/tasks/t', undefined, true],
  ['listScheduled', (a) => a.listScheduled(), 'GET', '/scheduled', undefined, true],
  [
    'createScheduled',
    (a) => a.createScheduled('p', '09:00'),
    'POST',
    '/scheduled',
    { prompt: 'p', time: '09:00' },
    true,
  ],
  ['toggleScheduled', (a) => a.toggleScheduled('s'), 'PATCH', '/scheduled/s', undefined, true],
  ['deleteScheduled', (a) => a.deleteScheduled('s'), 'DELETE', '/scheduled/s', undefined, true],
  ['listCommands', (a) => a.listCommands(), 'GET', '/commands', undefined, true],
  [
    'createCommand',
    (a) => a.createCommand('n', 'd', 't'),
    'POST',
    '/commands',
    { name: 'n', description: 'd', template: 't' },
    true,
  ],
  ['deleteCommand', (a) => a.deleteCommand('c'), 'DELETE', '/commands/c', undefined, true],
  ['listPlugins', (a) => a.listPlugins(), 'GET', '/plugins', undefined, true],
  ['installPlugin', (a) => a.installPlugin('p'), 'POST', '/plugins/p/install', undefined, true],
  ['uninstallPlugin', (a) => a.uninstallPlugin('p'), 'DELETE', '/plugins/p', undefined, true],
  [
    'publishArtifact',
    (a) => a.publishArtifact('T', '<p>'),
    'POST',
    '/artifacts',
    { title: 'T', html: '<p>' },
    true,
  ],
  [
    'generateDocument',
    (a) => a.generateDocument('pdf', 'T', '# x'),
    'POST',
    '/documents',
    { format: 'pdf', title: 'T', content: '# x' },
    true,
  ],
  ['redEstado', (a) => a.redEstado(), 'GET', '/red/estado', undefined, true],
  ['redModelos', (a) => a.redModelos(), 'GET', '/red/modelos', undefined, true],
  ['redVincular', (a) => a.redVincular(), 'POST', '/red/vincular', undefined, true],
  ['redBorrarNodo', (a) => a.redBorrarNodo('n'), 'DELETE', '/red/nodos/n', undefined, true],
  ['getTeam', (a) => a.getTeam(), 'GET', '/team', undefined, true],
  ['createTeam', (a) => a.createTeam('T'), 'POST', '/team', { name: 'T' }, true],
  ['joinTeam', (a) => a.joinTeam('C'), 'POST', '/team/join', { invite_code: 'C' }, true],
  ['leaveTeam', (a) => a.leaveTeam(), 'POST', '/team/leave', undefined, true],
  [
    'shareProjectWithTeam',
    (a) => a.shareProjectWithTeam('p', false),
    'POST',
    '/team/projects/p/share',
    { shared: false },
    true,
  ],
  ['usage', (a) => a.usage(), 'GET', '/usage', undefined, true],
  ['adminStats', (a) => a.adminStats(), 'GET', '/admin/stats', undefined, true],
  ['adminUsers', (a) => a.adminUsers(), 'GET', '/admin/users', undefined, true],
  ['adminErrors', (a) => a.adminErrors(), 'GET', '/admin/errors?limit=20', undefined, true],
  ['getWorkspace', (a) => a.getWorkspace(), 'GET', '/workspace', undefined, false],
  [
    'connectWorkspace',
    (a) => a.connectWorkspace('  /tmp/x '),
    'POST',
    '/workspace/connect',
    { path: '/tmp/x' },
    false,
  ],
  [
    'disconnectWorkspace',
    (a) => a.disconnectWorkspace(),
    'POST',
    '/workspace/disconnect',
    undefined,
    false,
  ],
  ['listFiles', (a) => a.listFiles(), 'GET', '/files?path=', undefined, false],
  [
    'readFile',
    (a) => a.readFile('a b/c.txt'),
    'GET',
    '/files/read?path=a%20b%2Fc.txt',
    undefined,
    false,
  ],
  ['listChanges', (a) => a.listChanges(), 'GET', '/workspace/changes', undefined, true],
  ['changeDiff', (a) => a.changeDiff('c1'), 'GET', '/workspace/changes/c1/diff', undefined, true],
  [
    'revertChange',
    (a) => a.revertChange('c1'),
    'POST',
    '/workspace/changes/c1/revert',
    undefined,
    true,
  ],
  [
    'approveCommand',
    (a) => a.approveCommand('rm x'),
    'POST',
    '/terminal/approve',
    { command: 'rm x' },
    true,
  ],
  ['redLocalInfo', (a) => a.redLocalInfo(), 'GET', '/red/local/info', undefined, false],
  [
    'redLocalActivar',
    (a) => a.redLocalActivar({ vram_mb: 4096 }),
    'POST',
    '/red/local/activar',
    { jwt: 'tok', vram_mb: 4096 },
    false,
  ],
  [
    'redLocalDesactivar',
    (a) => a.redLocalDesactivar(),
    'POST',
    '/red/local/desactivar',
    undefined,
    false,
  ],
  ['redMotorEstado', (a) => a.redMotorEstado(), 'GET', '/red/local/motor', undefined, false],
  ['redMotor', (a) => a.redMotor(true), 'POST', '/red/local/motor', { on: true }, false],
];

describe('operations', () => {
  it.each(cases)('%s', async (_name, call, method, path, body, withToken) => {
    localStorage.setItem('ruvo_token', 'tok');
    const { api } = await load();
    await call(api);
    expect(calls).toHaveLength(1);
    const c = calls[0];
    expect(c.method).toBe(method);
    expect(c.url).toBe(L + path);
    if (body === undefined) {
      expect(c.body).toBeUndefined();
      expect(c.headers['Content-Type']).toBeUndefined();
    } else {
      expect(JSON.parse(c.body as string)).toEqual(body);
      expect(c.headers['Content-Type']).toBe('application/json');
    }
    expect(c.headers.Authorization).toBe(withToken ? 'Bearer tok' : undefined);
  });

  it.each([
    ['importChats', (a: Api, f: Blob) => a.importChats(f), '/import/chats', true],
    [
      'uploadProjectFile',
      (a: Api, f: Blob) => a.uploadProjectFile('p1', f),
      '/projects/p1/files',
      true,
    ],
    ['uploadDocument', (a: Api, f: Blob) => a.uploadDocument(f), '/knowledge/upload', true],
  ] as const)('%s sends one multipart field named file', async (_n, call, path, withToken) => {
    localStorage.setItem('ruvo_token', 'tok');
    const { api } = await load();
    await call(api, new Blob(['x']));
    const c = calls[0];
    expect(c.url).toBe(L + path);
    expect(c.body).toBeInstanceOf(FormData);
    expect([...(c.body as FormData).keys()]).toEqual(['file']);
    expect(c.headers['Content-Type']).toBeUndefined();
    expect(c.headers.Authorization).toBe(withToken ? 'Bearer tok' : undefined);
  });
});

describe('token', () => {
  it('sends no Authorization header at all without a stored token', async () => {
    const { api, hasToken, authHeaders } = await load();
    expect(hasToken()).toBe(false);
    expect(authHeaders()).toEqual({});
    await api.me();
    expect('Authorization' in calls[0].headers).toBe(false);
  });

  it('setToken stores, and an empty token removes the key', async () => {
    const { setToken, hasToken, authHeaders } = await load();
    setToken('abc');
    expect(localStorage.getItem('ruvo_token')).toBe('abc');
    expect(authHeaders()).toEqual({ Authorization: 'Bearer abc' });
    setToken('');
    expect(localStorage.getItem('ruvo_token')).toBeNull();
    expect(hasToken()).toBe(false);
    setToken('x');
    setToken(null);
    expect(localStorage.getItem('ruvo_token')).toBeNull();
  });

  it('redLocalActivar hands over an empty jwt when signed out', async () => {
    const { api } = await load();
    await api.redLocalActivar();
    expect(JSON.parse(calls[0].body as string)).toEqual({ jwt: '' });
  });
});

describe('failures', () => {
  it('a 500 with an empty body fails with the status text', async () => {
    reply = () => new Response('', { status: 500, statusText: 'Internal Server Error' });
    const { api } = await load();
    await expect(api.me()).rejects.toThrow(/^Internal Server Error$/);
  });

  it('a 400 with JSON fails with that JSON text, shown as "Error: …"', async () => {
    reply = () => new Response('{"detail":"Email ya registrado"}', { status: 400 });
    const { api } = await load();
    const err = await api.register('a@b', 'x').catch((e: unknown) => e);
    expect((err as Error).message).toBe('{"detail":"Email ya registrado"}');
    expect(String(err)).toBe('Error: {"detail":"Email ya registrado"}');
  });

  it('a success that is not JSON fails with the parser error', async () => {
    reply = () => new Response('<html>', { status: 200 });
    const { api } = await load();
    await expect(api.listProjects()).rejects.toBeInstanceOf(SyntaxError);
  });

  it.each([
    ['deleteSession', (a: Api) => a.deleteSession('s')],
    ['rateMessage', (a: Api) => a.rateMessage('s', 'm', 'up')],
    ['toggleScheduled', (a: Api) => a.toggleScheduled('s')],
    ['leaveTeam', (a: Api) => a.leaveTeam()],
    ['deleteMemory', (a: Api) => a.deleteMemory('m')],
  ])('%s does not examine a 404 reply', async (_n, call) => {
    reply = () => new Response('not json', { status: 404 });
    const { api } = await load();
    await expect(call(api)).resolves.toBeUndefined();
  });

  it('generateDocument returns the file, or fails with the body text', async () => {
    reply = () => new Response(new Uint8Array([1, 2, 3]), { status: 200 });
    const { api } = await load();
    const blob = await api.generateDocument('docx', 't', 'c');
    expect(blob.size).toBe(3);
    reply = () => new Response('sin formato', { status: 422 });
    await expect(api.generateDocument('docx', 't', 'c')).rejects.toThrow('sin formato');
  });
});

describe('origins', () => {
  it('a plain browser sends hosted and local calls to localhost:8000', async () => {
    const { api, inShell, isDesktop } = await load();
    expect(inShell).toBe(false);
    expect(isDesktop()).toBe(false);
    await api.me();
    await api.getWorkspace();
    expect(calls.map((c) => c.url)).toEqual([L + '/auth/me', L + '/workspace']);
  });

  it('inside the shell hosted calls go to the build-time origin', async () => {
    vi.stubGlobal('__RUVO_HOSTED_API_ORIGIN__', 'https://api.example.test');
    (window as unknown as Record<string, unknown>).__HOST_INTERNALS__ = {};
    const { api, inShell, isDesktop, shareLink } = await load();
    expect(inShell).toBe(true);
    expect(isDesktop()).toBe(true);
    await api.me();
    await api.getWorkspace();
    expect(calls.map((c) => c.url)).toEqual(['https://api.example.test/auth/me', L + '/workspace']);
    expect(shareLink('s9')).toBe('https://api.example.test/share/s9');
  });

  it('isDesktop also accepts the public bridge global, the in-shell flag does not', async () => {
    const { inShell, isDesktop } = await load();
    (window as unknown as Record<string, unknown>).__HOST__ = {};
    expect(isDesktop()).toBe(true);
    expect(inShell).toBe(false);
  });
});

describe('path identifiers', () => {
  it('go in as one segment, so an odd identifier cannot reach another path', async () => {
    const { api, shareLink } = await load();
    await api.deleteSession('a/../../auth/me');
    await api.getSession('ok-123_x');
    expect(calls.map((c) => c.url)).toEqual([
      L + '/sessions/a%2F..%2F..%2Fauth%2Fme',
      L + '/sessions/ok-123_x',
    ]);
    expect(shareLink('x?y')).toBe(L + '/share/x%3Fy');
  });
});

describe('operations fetched on first use', () => {
  it('pass every argument through, and the api object is never taken for a promise', async () => {
    const { api } = await load();
    expect(await Promise.resolve(api)).toBe(api);
    await api.addConnector('Drive', 'https://x.test/mcp', 'k');
    await api.changeDiff('c/1');
    expect(calls.map((c) => [c.method, c.url, c.body])).toEqual([
      ['POST', L + '/connectors', '{"name":"Drive","url":"https://x.test/mcp","auth_token":"k"}'],
      ['GET', L + '/workspace/changes/c%2F1/diff', undefined],
    ]);
  });
});
