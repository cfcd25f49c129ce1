// The front-end's only network layer. Every operation wraps one HTTP request; views handle
// failures themselves. There are deliberately no time-outs, retries or global 401 handling:
// a refused token is an ordinary failure whose message is the reply body.

import { hasHostBridge, isDesktopHost } from '../host';
import { loadOnce } from './load-once';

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

export function readStoredToken(): string | null {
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

export interface RequestOptions {
  body?: unknown;
  form?: File | Blob;
  auth: Auth;
}

export function send(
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

export function hosted<T>(
  method: string,
  path: string,
  opts: RequestOptions = { auth: 'token' },
): Promise<T> {
  return send(hostedOrigin, method, path, opts).then((r) => jsonOrThrow<T>(r));
}

export function local<T>(
  method: string,
  path: string,
  opts: RequestOptions = { auth: 'none' },
): Promise<T> {
  return send(localOrigin, method, path, opts).then((r) => jsonOrThrow<T>(r));
}

/** For requests whose result nobody needs: the reply status is not looked at. */
export async function fireHosted(method: string, path: string, body?: unknown): Promise<void> {
  await send(hostedOrigin, method, path, { auth: 'token', body });
}

export function query(params: Record<string, string | undefined>): string {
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
export type Rec = Record<string, unknown>;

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

export const enc = encodeURIComponent;

/**
 * Identifiers come from our servers, but an odd one ("a/../b") must never turn into another
 * path: each goes in as one encoded segment, which leaves ordinary identifiers unchanged.
 */
export const seg = (id: string) => encodeURIComponent(id);

/**
 * What the first screen and the conversation list call: in the main script. Every other
 * operation (accounts, settings, organisation, the Code view, the compute network) is its own
 * chunk, fetched on its first call, so the page does not carry code only some views need.
 */
const first = {
  verifyEmail: (verifyToken: string) =>
    hosted<unknown>('POST', '/auth/verify', { auth: 'none', body: { token: verifyToken } }),
  me: () => hosted<User>('GET', '/auth/me'),
  models: () => hosted<ModelList>('GET', '/models', { auth: 'none' }),
  compactSession: (id: string) =>
    hosted<{ compacted: number }>('POST', `/sessions/${seg(id)}/compact`),
  rateMessage: (id: string, mid: string, rating: 'up' | 'down' | null) =>
    fireHosted('POST', `/sessions/${seg(id)}/messages/${seg(mid)}/rate`, { rating }),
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
  listProjects: () => hosted<Project[]>('GET', '/projects'),
  listCommands: () =>
    hosted<Partial<CommandList>>('GET', '/commands').then((r): CommandList => ({
      builtin: Array.isArray(r.builtin) ? r.builtin : [],
      custom: Array.isArray(r.custom) ? r.custom : [],
    })),
};

type Rest = typeof import('./api-rest').rest;
export type Api = typeof first & Rest;

const loadRest = loadOnce(() => import('./api-rest'));

/** One object, one method per server operation; a method outside the first set waits for its chunk. */
export const api: Api = new Proxy(first, {
  get(target, key) {
    if (typeof key !== 'string' || key in target || key === 'then') {
      return Reflect.get(target, key) as unknown;
    }
    return (...args: unknown[]) =>
      loadRest().then(({ rest }) =>
        (rest[key as keyof Rest] as (...a: unknown[]) => unknown)(...args),
      );
  },
}) as Api;

/** The public share page of a conversation, opened as a plain address. */
export function shareLink(id: string): string {
  return `${hostedOrigin}/share/${seg(id)}`;
}

/** The data export, opened as a plain address. */
export function exportLink(): string {
  return `${hostedOrigin}/export`;
}
