/*
 * Builds a ZIP archive entirely in memory and returns its bytes. An empty libzip buffer source is
 * opened as the archive, and each name and data pair is added with deflate compression. Closing
 * the archive writes into that buffer, which is then read back into a string. An extra reference
 * keeps the buffer alive through the close, so every path frees it once itself, and an empty
 * result counts as failure.
 */
#include "documents/zip_memory.h"

#include <zip.h>

#include <cstdio>

namespace ruvo::server::documents {

Result<std::string> zip_in_memory(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buffer) {
    zip_error_fini(&err);
    return Error{"No se pudo preparar el archivo comprimido."};
  }
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  // err is only needed for the two calls above.
  zip_error_fini(&err);
  if (!archive) {
    zip_source_free(buffer);
    return Error{"No se pudo preparar el archivo comprimido."};
  }
  // The buffer must outlive zip_close(), which writes into it and would otherwise free it.
  zip_source_keep(buffer);
  bool ok = true;
  for (const auto& [name, data] : entries) {
    // The entries' strings outlive zip_close(), so libzip may read them without a copy.
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (!src) {
      ok = false;
      break;
    }
    zip_int64_t index = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A failed zip_file_add leaves the source with the caller, so it is freed here.
      zip_source_free(src);
      ok = false;
      break;
    }
    // Deflate at level 6.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  if (!ok) {
    zip_discard(archive);
    zip_source_free(buffer);
    return Error{"No se pudo escribir el archivo comprimido."};
  }
  if (zip_close(archive) != 0) {
    // A failed close leaves the archive open, so it is discarded here.
    zip_discard(archive);
    zip_source_free(buffer);
    return Error{"No se pudo cerrar el archivo comprimido."};
  }
  std::string out;
  // Reopened for reading; seeking to the end gives the archive's size.
  if (zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    if (size > 0) {
      out.resize(static_cast<size_t>(size));
      zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
      // A short read clears the result, which is then reported as an error.
      if (got != size) {
        out.clear();
      }
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (out.empty()) {
    return Error{"No se pudo leer el archivo comprimido."};
  }
  return out;
}

}  // namespace ruvo::server::documents
