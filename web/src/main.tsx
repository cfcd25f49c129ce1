import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { currentLanguage, Frame, languageReady, loadLanguage } from './core';
import { features } from './features';
import { registerServiceWorker } from './sw-register';

function render() {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Frame features={features} />
    </StrictMode>,
  );
}

// Spanish is in this script; another language's texts are fetched before the first paint so
// the interface never shows one language and then the other. Should that fetch fail the page
// still starts, in Spanish.
const lang = currentLanguage();
if (languageReady(lang)) {
  render();
} else {
  loadLanguage(lang).then(render, render);
}

registerServiceWorker();
