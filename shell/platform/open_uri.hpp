#pragma once
// Handing an address to the desktop's default handler (browser, mail, telephone).

#include <optional>
#include <string>

namespace ruvo::platform {

/// Starts the default handler for `uri` without waiting for it, or the program `with` when
/// given; `with` must name one of the known browsers, since the page chooses it. Returns the
/// error text on failure.
std::optional<std::string> open_with_system(const std::string& uri,
                                            const std::optional<std::string>& with);

}  // namespace ruvo::platform
