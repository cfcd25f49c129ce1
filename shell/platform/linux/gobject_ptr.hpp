#pragma once
// An owning pointer for GObjects: holds one reference and drops it with g_object_unref.
// Adopt a reference you own (a *_new() result, a *_finish() value) with the constructor;
// take one of your own on a borrowed object with gobject_ref().

#include <glib-object.h>

#include <memory>

namespace ruvo::platform::linux_native {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/// A new reference to a borrowed object.
template <typename T>
GObjectPtr<T> gobject_ref(T* borrowed) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(borrowed)));
}

}  // namespace ruvo::platform::linux_native
