#pragma once
// The sessions family's routes, registered by sessions.cpp in two groups: routes on one of
// the caller's conversations, and routes over all of them (list, search, share, export,
// import).
#include <string>

#include "core/services.h"
#include "http/router.h"

namespace ruvo::server::sessions {

void register_conversation_routes(http::Router& r, Services& s);
void register_library_routes(http::Router& r, Services& s);

/// The 404 of every route naming a conversation the caller does not have.
void not_found(http::Context& ctx);

/// At most `max` bytes of `s`, cut on a character boundary and marked with "…".
std::string cut_text(const std::string& s, size_t max);

}  // namespace ruvo::server::sessions
