// Word, Excel and PDF downloads of an answer.
export {
  documentError,
  documentFileName,
  documentTitle,
  downloadDocument,
  offersDocuments,
  saveBlob,
} from './documents';
export type { DocumentDeps, DocumentFormat } from './documents';
export { DocumentButtons } from './DocumentButtons';
