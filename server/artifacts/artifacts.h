#pragma once
// Published artifacts (POST /artifacts, public GET /a/{id}), the page the app's preview frames
// load (public GET /preview) and the preview libraries artifact pages load (public
// GET /vendor/…).
#include <string>

#include "core/family.h"

namespace ruvo::server::artifacts {

Family family();

/// The policy a published page is served with: scripts only inline or from this server's
/// /vendor/, nothing fetched, no framing, and a sandbox without the server's origin, so the
/// page never reaches the app's token or storage.
std::string published_page_csp(int port);
/// The policy of /preview, where the app's preview frames show artifacts: the same, framable.
std::string preview_page_csp(int port);

}  // namespace ruvo::server::artifacts
