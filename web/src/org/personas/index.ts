// Personas: the user's own agents in Customize, and team mates' shared ones.
export { CREATED_NOTE_MS, DEFAULT_EMOJI, PersonasSection } from './PersonasSection';
export type { Persona, PersonasApi, PersonasSectionProps } from './PersonasSection';
