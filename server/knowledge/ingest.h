#pragma once
// One upload into the knowledge base or a project's files: name cleaned, text extracted in the
// child, cut into fragments and stored (replacing a document of the same name). A file that
// cannot be read stores nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/failure.h"
#include "knowledge/documents.h"
#include "knowledge/extract_runner.h"

namespace ruvo::server::knowledge {

struct Ingested {
  extract::Failure failure = extract::Failure::none;  // the file could not be read
  std::string store_error;                            // the database failed (not the file)
  DocumentInfo document;                              // set when both are empty
};

Ingested ingest_document(ExtractRunner& runner, store::Store& store, const Scope& scope,
                         std::string_view uploaded_name, std::string_view data, std::int64_t now,
                         const ChunkOptions& chunking = {});

}  // namespace ruvo::server::knowledge
