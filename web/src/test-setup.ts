// Shared set-up for the web unit tests (jsdom).
import { loadLanguage } from './core/i18n';

// Every table is at hand, as it is in the page once a language has been chosen.
await loadLanguage('en');
