#pragma once
// A shared library opened on its first call instead of at exec. Every library the program
// is linked against is mapped and relocated before main runs, on the path to the first
// window; the libraries of work that comes later (the update download, the tray icon) cost
// that time for nothing. Their functions are defined here as small forwarders that open the
// library once and call the real function; when the library is missing, the forwarder
// returns the function's own failure value and the feature reports it.

#include <dlfcn.h>

#include <mutex>

namespace ruvo::platform::linux_native {

class DeferredLibrary {
 public:
  explicit DeferredLibrary(const char* soname) : m_soname(soname) {}
  DeferredLibrary(const DeferredLibrary&) = delete;
  DeferredLibrary& operator=(const DeferredLibrary&) = delete;

  /// The address of `name`, or nullptr when the library or the symbol cannot be found.
  void* symbol(const char* name) {
    std::call_once(m_opened, [this] { m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL); });
    return m_handle == nullptr ? nullptr : ::dlsym(m_handle, name);
  }

 private:
  const char* m_soname;
  std::once_flag m_opened;
  void* m_handle = nullptr;
};

}  // namespace ruvo::platform::linux_native

/// The real `function` from `library`, typed as its declaration (nullptr when missing). Meant
/// for a function-local static, so that each name is looked up once.
#define RUVO_DEFERRED(library, function) \
  reinterpret_cast<decltype(&::function)>((library).symbol(#function))
