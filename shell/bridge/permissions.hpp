#pragma once
// The compiled permission set: which window, on which kind of page, may call which command.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::bridge {

/// Where the calling page comes from. Only the shell's own app origin counts as app content.
enum class OriginKind { AppContent, Remote };

/// The calling page's origin class; a remote page carries its URL.
struct Origin {
  OriginKind kind = OriginKind::Remote;
  std::string url;
};

/// Classifies a page URL against the app origin (scheme://host, no trailing slash) and the
/// registered custom scheme names (a page at <app scheme>://<name>.localhost is app content).
Origin classify_origin(std::string_view url, std::string_view app_origin,
                       std::span<const std::string_view> scheme_names);

/// Glob match used by window and webview patterns: `*` any run, `?` one character.
bool glob_match(std::string_view pattern, std::string_view text);

/// Which pages an entry admits. Every entry of this program is app content only.
enum class Context { AppContent };

/// One permission entry of the allowed table.
struct PermissionEntry {
  Context context = Context::AppContent;
  std::vector<std::string_view> windows;
  std::vector<std::string_view> webviews;
};

/// The entries that admit `identifier` called from `window`/`webview` on a page of `origin`;
/// empty means refused.
std::vector<const PermissionEntry*> lookup_permission(std::string_view identifier,
                                                      std::string_view window,
                                                      std::string_view webview,
                                                      const Origin& origin);

}  // namespace ruvo::bridge
