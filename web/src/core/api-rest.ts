// The server operations that only some views call, fetched with the first of them: the
// page reaches them through `api`, which waits for this chunk.
import {
  enc,
  failure,
  fireHosted,
  hosted,
  hostedOrigin,
  local,
  query,
  readStoredToken,
  send,
  seg,
  type MessageReply,
  type Personalize,
  type Project,
  type Rec,
  type TokenReply,
  type WalletChallenge,
  type MediaRequest,
} from './api';

export const rest = {
  // Accounts
  register: (email: string, password: string, name = '') =>
    hosted<TokenReply>('POST', '/auth/register', { auth: 'none', body: { email, password, name } }),
  login: (email: string, password: string) =>
    hosted<TokenReply>('POST', '/auth/login', { auth: 'none', body: { email, password } }),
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
  importChats: (file: File | Blob) =>
    hosted<{ imported: number; messages: number }>('POST', '/import/chats', {
      auth: 'token',
      form: file,
    }),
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
  listKnowledge: () => hosted<Rec[]>('GET', '/knowledge'),
  deleteKnowledge: (id: string) => hosted<unknown>('DELETE', `/knowledge/${seg(id)}`),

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
