/** Hosted API origin, fixed at build time (see vite.config.ts). */
declare const __RUVO_HOSTED_API_ORIGIN__: string;
