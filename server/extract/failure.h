#pragma once
// Why an upload could not be read. ruvo-extract exits with these values and the server turns
// them into a sentence; the child's own messages are never shown. Header-only on purpose: the
// server includes it without linking any parser.
#include <string_view>

namespace ruvo::server::extract {

enum class Failure : int {
  none = 0,
  too_large = 10,         // the file is over the upload size
  empty = 11,             // no bytes
  unsupported = 12,       // a kind (by name) that is not read
  name_mismatch = 13,     // the content is not the kind the name says
  binary_text = 14,       // a text kind holding binary data
  password = 15,          // a password-protected PDF or Office file
  cut_off = 16,           // a PDF without its end marker
  no_text = 17,           // nothing readable (scanned pages are not read)
  malformed = 18,         // broken PDF, ZIP or XML
  encrypted_entry = 19,   // a ZIP entry that is encrypted
  too_many_entries = 20,  // a ZIP with too many entries
  inflates_too_far = 21,  // a part, or all parts together, inflating past the cap
  doctype = 22,           // a document type declaration in an Office part
  text_too_large = 23,    // more extracted text than is kept
  // Set by the server's runner, never by the child itself.
  crashed = 40,           // the child ended by a signal or an unknown status
  timed_out = 41,         // the child ran past its time
  output_too_large = 42,  // the child wrote more than the cap
  unavailable = 43,       // the child could not be started
};

/// The failure an exit status names; `crashed` for statuses the child never uses.
constexpr Failure failure_from_exit_status(int status) {
  if (status == 0) {
    return Failure::none;
  }
  if (status >= static_cast<int>(Failure::too_large) &&
      status <= static_cast<int>(Failure::text_too_large)) {
    return static_cast<Failure>(status);
  }
  return Failure::crashed;
}

}  // namespace ruvo::server::extract
