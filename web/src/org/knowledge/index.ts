// Knowledge: uploading documents to the user's private knowledge base from Customize.
export { KNOWLEDGE_FILE_TYPES, KnowledgeSection, uploadNotice } from './KnowledgeSection';
export type { KnowledgeApi, KnowledgeSectionProps } from './KnowledgeSection';
