/*
 * Wraps libsodium's base64 routines for attachments and checks whether decoded bytes are UTF-8
 * text. Decoding uses the no-padding variant, which also accepts unpadded input, then allows only
 * '=' and blanks after the point where libsodium stopped.
 */
#include "model/base64.h"

#include <sodium.h>

namespace ruvo::server::model {

std::optional<std::string> base64_decode(std::string_view in) {
  // Reserves three bytes for every four input characters, plus three spare. Blanks in the input
  // only shorten the output, and len gives the real size.
  std::string out(in.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(),
                        in.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return std::nullopt;
  }
  // The no-padding variant stops at "="; only padding may follow.
  for (const char* p = end; p != in.data() + in.size(); ++p) {
    if (*p != '=' && *p != '\n' && *p != '\r' && *p != ' ') {
      return std::nullopt;
    }
  }
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view in) {
  std::string out(sodium_base64_encoded_len(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(in.data()),
                    in.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool looks_like_text(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) {
      return false;
    }
    // The lead byte sets the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0, which fails the check.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

}  // namespace ruvo::server::model
