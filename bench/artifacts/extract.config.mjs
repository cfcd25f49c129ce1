// Vitest settings for the extraction bench.
import path from 'node:path';
import { benchConfig } from '../vitest-bench.mjs';
export default benchConfig(path.join(import.meta.dirname, 'extract.bench.tsx'));
