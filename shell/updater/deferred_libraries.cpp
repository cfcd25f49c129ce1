// The update's libraries (libcurl for the download, libsodium for the signature, libzip for
// the package) are opened on the first update check, not at exec: see DeferredLibrary. Each
// function the updater calls is defined here and forwards to the real one; without the
// library it fails the way the function documents, and the updater reports that error.

#define CURL_DISABLE_TYPECHECK 1  // the type-checking macros would hide our definitions
#include <curl/curl.h>
#include <sodium.h>
#include <zip.h>

#include <cstdarg>

#include "platform/linux/deferred_library.hpp"

namespace {

using ruvo::platform::linux_native::DeferredLibrary;

// The library object is built on the first call, not at program start; C++ builds a function-local
// static only once, even when threads make that first call together.
DeferredLibrary& curl_library() {
  static DeferredLibrary library("libcurl.so.4");
  return library;
}

DeferredLibrary& sodium_library() {
  static DeferredLibrary library("libsodium.so.23");
  return library;
}

DeferredLibrary& zip_library() {
  static DeferredLibrary library("libzip.so.4");
  return library;
}

// The strerror wrappers return these in place of the library's own text, so the updater's error
// message names the library that is missing.
constexpr const char* k_no_curl = "the HTTP library (libcurl.so.4) could not be loaded";
constexpr const char* k_no_zip = "the archive library (libzip.so.4) could not be loaded";

}  // namespace

extern "C" {

// -- libcurl ------------------------------------------------------------------------------------

CURLcode curl_global_init(long flags) {
  // The lookup runs once, on this function's first call, and a null result is kept as well, so
  // every later call takes the same branch.
  static const auto real = RUVO_DEFERRED(curl_library(), curl_global_init);
  return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}

// nullptr is how curl_easy_init reports failure, so callers already check for it.
CURL* curl_easy_init(void) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_easy_init);
  return real != nullptr ? real() : nullptr;
}

// Without the library there is nothing to free, so the call does nothing.
void curl_easy_cleanup(CURL* handle) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_easy_cleanup);
  if (real != nullptr) {
    real(handle);
  }
}

// The option's number says what its one argument is (libcurl reads it the same way).
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_easy_setopt);
  if (real == nullptr) {
    return CURLE_FAILED_INIT;
  }
  // va_arg has to name the exact type the caller passed, so the branches below choose it from the
  // option's range before forwarding one argument.
  va_list args;
  va_start(args, option);
  CURLcode result;
  // Options below CURLOPTTYPE_OBJECTPOINT take a long, as CURLOPT_MAXREDIRS does with the 10L that
  // http_get passes; CURLOPT_URL lies in the object range and takes the pointer branch.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(handle, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    // Options from CURLOPTTYPE_OFF_T up to CURLOPTTYPE_BLOB take a 64-bit curl_off_t, which is
    // read as that type and never as a long.
    result = real(handle, option, va_arg(args, curl_off_t));
  } else {
    result = real(handle, option, va_arg(args, void*));  // data, function or blob pointers
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_easy_getinfo);
  if (real == nullptr) {
    return CURLE_FAILED_INIT;
  }
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);  // always where to store the answer
  va_end(args);
  return real(handle, info, out);
}

// CURLE_FAILED_INIT lets http_get report a missing library through its ordinary curl error path.
CURLcode curl_easy_perform(CURL* handle) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_easy_perform);
  return real != nullptr ? real(handle) : CURLE_FAILED_INIT;
}

// The fallback text stands in for any code, so an error from another wrapper is reported as the
// missing library.
const char* curl_easy_strerror(CURLcode code) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_easy_strerror);
  return real != nullptr ? real(code) : k_no_curl;
}

// Nothing libcurl allocated can exist without the library, so this call does nothing.
void curl_free(void* pointer) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_free);
  if (real != nullptr) {
    real(pointer);
  }
}

// null is libcurl's own failure result for this function.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_slist_append);
  return real != nullptr ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_slist_free_all);
  if (real != nullptr) {
    real(list);
  }
}

// curl_url reports failure as null, as libcurl does when it runs out of memory.
CURLU* curl_url(void) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_url);
  return real != nullptr ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_url_cleanup);
  if (real != nullptr) {
    real(handle);
  }
}

// Without the library both URL calls report CURLUE_OUT_OF_MEMORY; curl_url_strerror, if its lookup
// also failed, turns it into k_no_curl rather than that code's text.
CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** out, unsigned int flags) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_url_get);
  return real != nullptr ? real(handle, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* text, unsigned int flags) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_url_set);
  return real != nullptr ? real(handle, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

const char* curl_url_strerror(CURLUcode code) {
  static const auto real = RUVO_DEFERRED(curl_library(), curl_url_strerror);
  return real != nullptr ? real(code) : k_no_curl;
}

// -- libsodium ----------------------------------------------------------------------------------

int sodium_init(void) {
  // -1 is libsodium's failure value from sodium_init; 0 means success and 1 means it was already
  // done.
  static const auto real = RUVO_DEFERRED(sodium_library(), sodium_init);
  return real != nullptr ? real() : -1;
}

int crypto_generichash(unsigned char* out, size_t out_length, const unsigned char* in,
                       unsigned long long in_length, const unsigned char* key, size_t key_length) {
  // -1 is the failure value, so the hash the caller gets back must not be used.
  static const auto real = RUVO_DEFERRED(sodium_library(), crypto_generichash);
  return real != nullptr ? real(out, out_length, in, in_length, key, key_length) : -1;
}

int crypto_sign_verify_detached(const unsigned char* signature, const unsigned char* message,
                                unsigned long long message_length, const unsigned char* key) {
  // -1 is the result for a signature that does not match, so without the library no signature
  // checks out.
  static const auto real = RUVO_DEFERRED(sodium_library(), crypto_sign_verify_detached);
  return real != nullptr ? real(signature, message, message_length, key) : -1;
}

// Only reached after sodium_init succeeded, so the library is there.
uint32_t randombytes_uniform(const uint32_t upper_bound) {
  // 0 lies inside [0, upper_bound) for any bound above zero, so the fallback still stays in range.
  static const auto real = RUVO_DEFERRED(sodium_library(), randombytes_uniform);
  return real != nullptr ? real(upper_bound) : 0;
}

// -- libzip -------------------------------------------------------------------------------------

void zip_error_init(zip_error_t* error) {
  // Without the library the error is set to ZIP_ER_OK with no text, so later zip_error_fini and
  // zip_error_strerror calls see a defined value instead of uninitialised memory.
  static const auto real = RUVO_DEFERRED(zip_library(), zip_error_init);
  if (real != nullptr) {
    real(error);
  } else {
    *error = zip_error_t{ZIP_ER_OK, 0, nullptr};
  }
}

// The fallback init allocated nothing, so there is nothing to release.
void zip_error_fini(zip_error_t* error) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_error_fini);
  if (real != nullptr) {
    real(error);
  }
}

// Every libzip error text falls back to k_no_zip, naming the library that failed to load.
const char* zip_error_strerror(zip_error_t* error) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_error_strerror);
  return real != nullptr ? real(error) : k_no_zip;
}

// null is libzip's failure result for the buffer source.
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int free_data,
                                       zip_error_t* error) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_source_buffer_create);
  return real != nullptr ? real(data, length, free_data, error) : nullptr;
}

void zip_source_free(zip_source_t* source) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_source_free);
  if (real != nullptr) {
    real(source);
  }
}

// null marks a failed open, so callers stop before any entry is read.
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_open_from_source);
  return real != nullptr ? real(source, flags, error) : nullptr;
}

// With no archive opened, discard has nothing to do.
void zip_discard(zip_t* archive) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_discard);
  if (real != nullptr) {
    real(archive);
  }
}

const char* zip_strerror(zip_t* archive) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_strerror);
  return real != nullptr ? real(archive) : k_no_zip;
}

// -1 is libzip's failure result for the entry count, as it is for stat, fread and fclose below.
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_get_num_entries);
  return real != nullptr ? real(archive, flags) : -1;
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* out) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_stat_index);
  return real != nullptr ? real(archive, index, flags, out) : -1;
}

// null marks a failed open of the entry.
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_fopen_index);
  return real != nullptr ? real(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* out, zip_uint64_t length) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_fread);
  return real != nullptr ? real(file, out, length) : -1;
}

int zip_fclose(zip_file_t* file) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_fclose);
  return real != nullptr ? real(file) : -1;
}

const char* zip_file_strerror(zip_file_t* file) {
  static const auto real = RUVO_DEFERRED(zip_library(), zip_file_strerror);
  return real != nullptr ? real(file) : k_no_zip;
}

}  // extern "C"
