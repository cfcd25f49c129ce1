// Vitest settings for the rendering bench.
import path from 'node:path';
import { benchConfig } from '../vitest-bench.mjs';
export default benchConfig(path.join(import.meta.dirname, 'render.bench.tsx'));
