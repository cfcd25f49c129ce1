// Shared set-up for the web unit tests (jsdom).
import { configure } from '@testing-library/react';
import { loadLanguage } from './core/i18n';

// Every table is at hand, as it is in the page once a language has been chosen.
await loadLanguage('en');
await loadLanguage('es');

// Views, rows and actions load their code on first use; the first import of a chunk in a test
// run is slow on a busy machine, so conditions are waited for longer than the default second.
configure({ asyncUtilTimeout: 5000 });
