#pragma once
// Aravis reports failures through GError: these turn them into exceptions.

#include <memory>
#include <string>

#include <glib-object.h>

namespace vistar::aravis {

// Frees the error and throws std::runtime_error "CONTEXT: MESSAGE" when there is one.
void throwOnError(GError* error, const std::string& context);

// The error's message (freeing the error), or empty when there is none.
std::string takeMessage(GError* error);

// A reference to a GObject, released once.
struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace vistar::aravis
