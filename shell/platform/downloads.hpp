#pragma once
// Files the web view downloads (exports, documents, links with a download attribute) are
// saved in the user's download folder, under a name that replaces nothing, and the page that
// started them is told where they went.

#include <string>
#include <string_view>

namespace ruvo::platform {

class App;

/// The page event, dispatched on `window`: a CustomEvent whose detail is {estado:
/// "guardada" | "fallida" | "cancelada", ruta, nombre, error?}.
inline constexpr std::string_view k_download_event = "ruvo-descarga";

/// A name for `suggested` that is safe as one file name in a folder: no folder parts, no
/// control characters, not hidden, not empty.
std::string safe_download_name(std::string_view suggested);

/// `name` in `folder` if no such file exists, else "stem (2).ext", "stem (3).ext", ...
std::string unused_path(const std::string& folder, const std::string& name);

/// Starts handling the downloads of every web view of `app`. Main thread only.
void save_downloads_in_user_folder(App& app);

}  // namespace ruvo::platform
