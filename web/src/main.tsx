import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Frame } from './core';
import { features } from './features';
import { registerServiceWorker } from './sw-register';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Frame features={features} />
  </StrictMode>,
);

registerServiceWorker();
