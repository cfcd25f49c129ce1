// The front-end's only network layer. Every operation wraps one HTTP request; views handle
// failures themselves. There are deliberately no time-outs, retries or global 401 handling:
// a refused token is an ordinary failure whose message is the reply body.

import { hasHostBridge, isDesktopHost } from '../host';

/** True when the shell's bridge was injected before this module loaded; never changes. */
export const inShell: boolean = hasHostBridge();

/** Local backend (workspace, agent, local engine): always the bundled server. */
export const localOrigin = 'http://localhost:8000';

/** Accounts, conversations and organisation. Inside the shell this is the build setting. */
export const hostedOrigin: string = inShell ? __RUVO_HOSTED_API_ORIGIN__ : localOrigin;

/**
 * Desktop-only features ask this at each use; it also accepts the bridge library's
 * optional public global, which the load-time flag above does not.
 */
export function isDesktop(): boolean {
  return isDesktopHost();
}

const TOKEN_KEY = 'ruvo_token';

function readStoredToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

let token: string | null = readStoredToken();

/** Keeps the session token; a null or empty token signs out. */
export function setToken(next: string | null): void {
  token = next || null;
  try {
    if (token) {
      localStorage.setItem(TOKEN_KEY, token);
    } else {
      localStorage.removeItem(TOKEN_KEY);
    }
  } catch {
    // Storage can be unavailable (private modes); the in-memory token still works.
  }
}

export function hasToken(): boolean {
  return !!token;
}

/** The bearer header, or nothing at all when signed out (never an empty bearer). */
export function authHeaders(): Record<string, string> {
  return token ? { Authorization: 'Bearer ' + token } : {};
}

/** A refused request; its message is the reply body as text, or the status text. */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.status = status;
  }
}

/** Builds the error for a non-success reply, consuming its body. */
export async function failure(res: Response): Promise<ApiError> {
  let text = '';
  try {
    text = await res.text();
  } catch {
    text = '';
  }
  return new ApiError(text || res.statusText, res.status);
}

export async function jsonOrThrow<T = unknown>(res: Response): Promise<T> {
  if (!res.ok) {
    throw await failure(res);
  }
  return (await res.json()) as T;
}

type Auth = 'token' | 'none';

interface RequestOptions {
  body?: unknown;
  form?: File | Blob;
  auth: Auth;
}

function send(
  origin: string,
  method: string,
  path: string,
  opts: RequestOptions,
): Promise<Response> {
  const headers: Record<string, string> = opts.auth === 'token' ? authHeaders() : {};
  let body: BodyInit | undefined;
  if (opts.form !== undefined) {
    // The browser sets the multipart boundary itself.
    const fd = new FormData();
    fd.append('file', opts.form);
    body = fd;
  } else if (opts.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(opts.body);
  }
  return fetch(origin + path, { method, headers, body });
}

function hosted<T>(
  method: string,
  path: string,
  opts: RequestOptions = { auth: 'token' },
): Promise<T> {
  return send(hostedOrigin, method, path, opts).then((r) => jsonOrThrow<T>(r));
}

function local<T>(
  method: string,
  path: string,
  opts: RequestOptions = { auth: 'none' },
): Promise<T> {
  return send(localOrigin, method, path, opts).then((r) => jsonOrThrow<T>(r));
}

/** For requests whose result nobody needs: the reply status is not looked at. */
async function fireHosted(method: string, path: string, body?: unknown): Promise<void> {
  await send(hostedOrigin, method, path, { auth: 'token', body });
}

function query(params: Record<string, string | undefined>): string {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v !== undefined) {
      q.set(k, v);
    }
  }
  const s = q.toString();
  return s ? '?' + s : '';
}

// Records as the servers send them. Only the fields the front-end reads are named.
type Rec = Record<string, unknown>;

export interface User extends Rec {
  email: string;
  name?: string;
  wallet?: string | null;
  is_admin?: boolean;
}
export interface TokenReply extends Rec {
  access_token: string;
}
export interface MessageReply extends Rec {
  message: string;
}
export interface WalletChallenge extends Rec {
  message: string;
  nonce_token: string;
}
export interface Model extends Rec {
  id: string;
  label?: string;
  description?: string;
  /** False while the network has no capacity for it yet. */
  disponible?: boolean;
}
export interface ModelList extends Rec {
  models: Model[];
  default?: string;
}
export interface Personalize extends Rec {
  custom_instructions: string;
  style: string;
  styles: { id: string; label: string }[];
}
export interface Session extends Rec {
  id: string;
  title?: string;
  pinned?: boolean;
  archived?: boolean;
}
export interface Project extends Rec {
  id: string;
  name: string;
  instructions?: string;
}
export interface Command extends Rec {
  id?: string;
  name: string;
  description?: string;
  template?: string;
  web?: boolean;
  /** The user's own. */
  custom?: boolean;
}
/** The `/commands` answer. */
export interface CommandList {
  builtin: Command[];
  custom: Command[];
}
export interface MediaRequest {
  prompt: string;
  modalidad?: 'video' | 'musica' | 'audio' | 'imagen';
  imagen?: string;
}

const enc = encodeURIComponent;

/**
 * Identifiers come from our servers, but an odd one ("a/../b") must never turn into another
 * path: each goes in as one encoded segment, which leaves ordinary identifiers unchanged.
 */
const seg = (id: string) => encodeURIComponent(id);

/** One object, one method per server operation. */
export const api = {
  // Accounts
  register: (email: string, password: string, name = '') =>
    hosted<TokenReply>('POST', '/auth/register', { auth: 'none', body: { email, password, name } }),
  login: (email: string, password: string) =>
    hosted<TokenReply>('POST', '/auth/login', { auth: 'none', body: { email, password } }),
  verifyEmail: (verifyToken: string) =>
    hosted<unknown>('POST', '/auth/verify', { auth: 'none', body: { token: verifyToken } }),
  forgotPassword: (email: string) =>
    hosted<MessageReply>('POST', '/auth/forgot', { auth: 'none', body: { email } }),
  resetPassword: (resetToken: string, password: string) =>
    hosted<MessageReply>('POST', '/auth/reset', {
      auth: 'none',
      body: { token: resetToken, password },
    }),
  changePassword: (current_password: string, new_password: string) =>
    hosted<MessageReply>('POST', '/auth/password', {
      auth: 'token',
      body: { current_password, new_password },
    }),
  me: () => hosted<User>('GET', '/auth/me'),
  web3Nonce: (address: string) =>
    hosted<WalletChallenge>('POST', '/auth/web3/nonce', { auth: 'none', body: { address } }),
  web3Login: (nonce_token: string, signature: string) =>
    hosted<TokenReply>('POST', '/auth/web3/login', {
      auth: 'none',
      body: { nonce_token, signature },
    }),
  web3Vincular: (nonce_token: string, signature: string) =>
    hosted<{ wallet: string }>('POST', '/auth/web3/vincular', {
      auth: 'token',
      body: { nonce_token, signature },
    }),

  // Personalisation
  getPersonalize: () => hosted<Personalize>('GET', '/personalize'),
  setPersonalize: (custom_instructions: string, style: string) =>
    hosted<unknown>('PUT', '/personalize', { auth: 'token', body: { custom_instructions, style } }),

  // Models and messages
  models: () => hosted<ModelList>('GET', '/models', { auth: 'none' }),
  compactSession: (id: string) =>
    hosted<{ compacted: number }>('POST', `/sessions/${seg(id)}/compact`),
  rateMessage: (id: string, mid: string, rating: 'up' | 'down' | null) =>
    fireHosted('POST', `/sessions/${seg(id)}/messages/${seg(mid)}/rate`, { rating }),

  // Media answers
  generarMedia: (req: MediaRequest) => {
    const body: Rec = { prompt: req.prompt };
    if (req.modalidad) body.modalidad = req.modalidad;
    if (req.imagen) body.imagen = req.imagen;
    return hosted<Rec>('POST', '/red/media', { auth: 'token', body });
  },
  guardarMedia: (id: string, prompt: string, tipo: string, mime: string) =>
    hosted<{ assistant_id: string }>('POST', `/sessions/${seg(id)}/media`, {
      auth: 'token',
      body: { prompt, tipo, mime },
    }),

  // Conversations
  listSessions: (opts: { projectId?: string | null; archived?: boolean } = {}) =>
    hosted<Session[]>(
      'GET',
      '/sessions' +
        query({
          project_id: opts.projectId ?? undefined,
          archived: opts.archived ? 'true' : undefined,
        }),
    ),
  createSession: (opts: { projectId?: string | null; personaId?: string | null } = {}) => {
    const body: Rec = {};
    if (opts.projectId) body.project_id = opts.projectId;
    if (opts.personaId) body.persona_id = opts.personaId;
    return hosted<Session>('POST', '/sessions', { auth: 'token', body });
  },
  getSession: (id: string) => hosted<Session & { messages: Rec[] }>('GET', `/sessions/${seg(id)}`),
  renameSession: (id: string, title: string) =>
    hosted<unknown>('PATCH', `/sessions/${seg(id)}`, { auth: 'token', body: { title } }),
  updateSession: (id: string, patch: { pinned?: boolean; archived?: boolean }) =>
    hosted<unknown>('PATCH', `/sessions/${seg(id)}`, { auth: 'token', body: patch }),
  deleteSession: (id: string) => fireHosted('DELETE', `/sessions/${seg(id)}`),
  searchInChats: (q: string) =>
    hosted<{ results: Rec[] }>('GET', '/sessions/search' + query({ q })),
  importChats: (file: File | Blob) =>
    hosted<{ imported: number; messages: number }>('POST', '/import/chats', {
      auth: 'token',
      form: file,
    }),

  // Projects
  listProjects: () => hosted<Project[]>('GET', '/projects'),
  createProject: (name: string) =>
    hosted<Project>('POST', '/projects', { auth: 'token', body: { name } }),
  updateProject: (id: string, instructions: string) =>
    hosted<unknown>('PATCH', `/projects/${seg(id)}`, { auth: 'token', body: { instructions } }),
  deleteProject: (id: string) => fireHosted('DELETE', `/projects/${seg(id)}`),
  listProjectFiles: (id: string) => hosted<Rec[]>('GET', `/projects/${seg(id)}/files`),
  uploadProjectFile: (id: string, file: File | Blob) =>
    hosted<unknown>('POST', `/projects/${seg(id)}/files`, { auth: 'token', form: file }),
  deleteProjectFile: (id: string, fid: string) =>
    fireHosted('DELETE', `/projects/${seg(id)}/files/${seg(fid)}`),

  // Personas, memory, knowledge
  listPersonas: () => hosted<Rec[]>('GET', '/personas'),
  createPersona: (name: string, emoji: string, instructions: string) =>
    hosted<unknown>('POST', '/personas', { auth: 'token', body: { name, emoji, instructions } }),
  sharePersona: (id: string, shared: boolean) =>
    hosted<unknown>('PATCH', `/personas/${seg(id)}`, { auth: 'token', body: { shared } }),
  deletePersona: (id: string) => hosted<unknown>('DELETE', `/personas/${seg(id)}`),
  listMemory: () => hosted<Rec[]>('GET', '/memory'),
  addMemory: (content: string) =>
    hosted<unknown>('POST', '/memory', { auth: 'token', body: { content } }),
  deleteMemory: (id: string) => fireHosted('DELETE', `/memory/${seg(id)}`),
  uploadDocument: (file: File | Blob) =>
    hosted<Rec>('POST', '/knowledge/upload', { auth: 'token', form: file }),

  // Connectors and Google
  listConnectors: () => hosted<Rec[]>('GET', '/connectors'),
  connectorDirectory: () => hosted<Rec[]>('GET', '/connectors/directory', { auth: 'none' }),
  addConnector: (name: string, url: string, auth_token = '') =>
    hosted<Rec>('POST', '/connectors', { auth: 'token', body: { name, url, auth_token } }),
  testConnector: (id: string) => hosted<Rec>('POST', `/connectors/${seg(id)}/test`),
  toggleConnector: (id: string) => fireHosted('PATCH', `/connectors/${seg(id)}`),
  deleteConnector: (id: string) => fireHosted('DELETE', `/connectors/${seg(id)}`),
  googleStatus: () => hosted<Rec>('GET', '/oauth/google/status'),
  googleConfig: (client_id: string, client_secret: string) =>
    hosted<unknown>('POST', '/oauth/google/config', {
      auth: 'token',
      body: { client_id: client_id.trim(), client_secret: client_secret.trim() },
    }),
  googleStart: () => hosted<Rec>('GET', '/oauth/google/start'),
  googleDisconnect: () => fireHosted('DELETE', '/oauth/google'),

  // Tasks, schedules, commands, plug-ins
  createTask: (prompt: string) =>
    hosted<Rec>('POST', '/tasks', { auth: 'token', body: { prompt } }),
  listTasks: () => hosted<Rec[]>('GET', '/tasks'),
  getTask: (id: string) => hosted<Rec>('GET', `/tasks/${seg(id)}`),
  listScheduled: () => hosted<Rec[]>('GET', '/scheduled'),
  createScheduled: (prompt: string, time: string) =>
    hosted<unknown>('POST', '/scheduled', { auth: 'token', body: { prompt, time } }),
  toggleScheduled: (id: string) => fireHosted('PATCH', `/scheduled/${seg(id)}`),
  deleteScheduled: (id: string) => fireHosted('DELETE', `/scheduled/${seg(id)}`),
  listCommands: () =>
    hosted<Partial<CommandList>>('GET', '/commands').then((r): CommandList => ({
      builtin: Array.isArray(r.builtin) ? r.builtin : [],
      custom: Array.isArray(r.custom) ? r.custom : [],
    })),
  /** Trades the session token for a single-use ticket that a plain navigation can carry. */
  exportTicket: () => hosted<{ ticket?: string }>('POST', '/export/ticket'),
  createCommand: (name: string, description: string, template: string) =>
    hosted<unknown>('POST', '/commands', { auth: 'token', body: { name, description, template } }),
  deleteCommand: (id: string) => fireHosted('DELETE', `/commands/${seg(id)}`),
  listPlugins: () => hosted<{ plugins: Rec[] }>('GET', '/plugins'),
  installPlugin: (id: string) => hosted<unknown>('POST', `/plugins/${seg(id)}/install`),
  uninstallPlugin: (id: string) => hosted<unknown>('DELETE', `/plugins/${seg(id)}`),

  // Artifacts and documents
  publishArtifact: (title: string, html: string) =>
    hosted<{ url: string }>('POST', '/artifacts', { auth: 'token', body: { title, html } }),
  generateDocument: async (format: 'docx' | 'xlsx' | 'pdf', title: string, content: string) => {
    const res = await send(hostedOrigin, 'POST', '/documents', {
      auth: 'token',
      body: { format, title, content },
    });
    if (!res.ok) {
      throw await failure(res);
    }
    return res.blob();
  },

  // Compute network
  redEstado: () => hosted<Rec>('GET', '/red/estado'),
  redModelos: () => hosted<Rec>('GET', '/red/modelos'),
  redVincular: () => hosted<Rec>('POST', '/red/vincular'),
  redBorrarNodo: (id: string) => fireHosted('DELETE', `/red/nodos/${seg(id)}`),

  // Team, usage, administration
  getTeam: () => hosted<Rec>('GET', '/team'),
  createTeam: (name: string) => hosted<unknown>('POST', '/team', { auth: 'token', body: { name } }),
  joinTeam: (invite_code: string) =>
    hosted<{ name: string }>('POST', '/team/join', { auth: 'token', body: { invite_code } }),
  leaveTeam: () => fireHosted('POST', '/team/leave'),
  shareProjectWithTeam: (id: string, shared: boolean) =>
    hosted<unknown>('POST', `/team/projects/${seg(id)}/share`, { auth: 'token', body: { shared } }),
  usage: () => hosted<Rec>('GET', '/usage'),
  adminStats: () => hosted<Rec>('GET', '/admin/stats'),
  adminUsers: () => hosted<{ usuarios: Rec[] }>('GET', '/admin/users'),
  adminErrors: () => hosted<{ errors: Rec[] }>('GET', '/admin/errors' + query({ limit: '20' })),

  // Local backend: workspace and files
  getWorkspace: () => local<Rec>('GET', '/workspace'),
  connectWorkspace: (path: string) =>
    local<unknown>('POST', '/workspace/connect', { auth: 'none', body: { path: path.trim() } }),
  disconnectWorkspace: () => local<unknown>('POST', '/workspace/disconnect'),
  listFiles: (path = '') =>
    local<{ entries: Rec[] }>('GET', '/files?path=' + enc(path)).then((r) => r.entries),
  readFile: (path: string) =>
    local<{ path: string; content: string }>('GET', '/files/read?path=' + enc(path)),

  // Local backend: agent change log and terminal approval (these carry the token)
  listChanges: () => local<{ changes: Rec[] }>('GET', '/workspace/changes', { auth: 'token' }),
  changeDiff: (id: string) =>
    local<{ path: string; diff: string }>('GET', `/workspace/changes/${seg(id)}/diff`, {
      auth: 'token',
    }),
  revertChange: (id: string) =>
    local<{ path: string; restored: string }>('POST', `/workspace/changes/${seg(id)}/revert`, {
      auth: 'token',
    }),
  approveCommand: (command: string) =>
    local<unknown>('POST', '/terminal/approve', { auth: 'token', body: { command } }),

  // Local backend: this machine and its engine
  redLocalInfo: () => local<Rec>('GET', '/red/local/info'),
  redLocalActivar: (opts: { vram_mb?: number; ram_mb?: number } = {}) => {
    // The local engine joins the network with the stored token, as stored.
    const body: Rec = { jwt: readStoredToken() ?? '' };
    if (opts.vram_mb !== undefined) body.vram_mb = opts.vram_mb;
    if (opts.ram_mb !== undefined) body.ram_mb = opts.ram_mb;
    return local<Rec>('POST', '/red/local/activar', { auth: 'none', body });
  },
  redLocalDesactivar: () => local<unknown>('POST', '/red/local/desactivar'),
  redMotorEstado: () => local<Rec>('GET', '/red/local/motor'),
  redMotor: (on: boolean) =>
    local<unknown>('POST', '/red/local/motor', { auth: 'none', body: { on } }),
};

export type Api = typeof api;

/** The public share page of a conversation, opened as a plain address. */
export function shareLink(id: string): string {
  return `${hostedOrigin}/share/${seg(id)}`;
}

/** The data export, opened as a plain address. */
export function exportLink(): string {
  return `${hostedOrigin}/export`;
}
