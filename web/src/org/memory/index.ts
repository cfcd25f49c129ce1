// Memory: the list of remembered facts in Customize, and the cleaning of an imported list.
export { cleanImport, IMPORT_LIMIT } from './clean';
export { MemorySection } from './MemorySection';
export type { MemoryApi, MemorySectionProps } from './MemorySection';
