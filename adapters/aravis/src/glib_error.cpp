/*
 * Turns an Aravis GError into a message or an exception, freeing the error either way.
 */
#include "glib_error.hpp"

#include <stdexcept>

namespace vistar::aravis {

std::string takeMessage(GError* error) {
  if (!error) return {};
  // A null message becomes "unknown error".
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

void throwOnError(GError* error, const std::string& context) {
  if (!error) return;
  throw std::runtime_error(context + ": " + takeMessage(error));
}

}  // namespace vistar::aravis
