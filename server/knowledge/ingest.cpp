/*
 * Chains name cleaning, extraction in the child, chunking and storage for one upload, stopping at
 * the first step that fails, so an unreadable file stores nothing. Extraction problems go in
 * failure and database errors in store_error, keeping them apart for the caller.
 */
#include "knowledge/ingest.h"

namespace ruvo::server::knowledge {

Ingested ingest_document(ExtractRunner& runner, store::Store& store, const Scope& scope,
                         std::string_view uploaded_name, std::string_view data, std::int64_t now,
                         const ChunkOptions& chunking) {
  Ingested out;
  std::string name = clean_document_name(uploaded_name);
  if (name.empty()) {
    out.failure = extract::Failure::unsupported;  // nothing left to tell the kind by
    return out;
  }
  Extraction text = runner.run(name, data);
  if (text.failure != extract::Failure::none) {
    out.failure = text.failure;
    return out;
  }
  auto chunks = chunk_sections(text.sections, chunking);
  // Output that chunks into nothing counts as no_text rather than storing an empty document.
  if (chunks.empty()) {
    out.failure = extract::Failure::no_text;
    return out;
  }
  auto doc = add_document(store, scope, name, static_cast<std::int64_t>(data.size()), chunks, now);
  if (!doc) {
    out.store_error = doc.error();
    return out;
  }
  out.document = std::move(doc.value());
  return out;
}

}  // namespace ruvo::server::knowledge
