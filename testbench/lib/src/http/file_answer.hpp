#pragma once
// A file sent as an answer, with the validators a browser keeps with its copy (ETag and
// Last-Modified) and "Cache-Control: no-cache": the copy is revalidated on every use,
// so an updated file is seen at once and an unchanged one costs a 304 without content.

#include <filesystem>
#include <optional>
#include <string>

#include "http/engine.hpp"
#include "paths/file_descriptor.hpp"

namespace vistar::server::http {

// The validators of the copy a client holds, as sent.
struct CacheConditions {
  std::optional<std::string> if_none_match;
  std::optional<std::string> if_modified_since;
};

// 200 with the file's bytes, 304 when `conditions` name the file as it is now, 404 with
// no content when `file` is not a regular file that can be read. A symbolic link as the
// last component is not followed.
Answer fileAnswer(const std::filesystem::path& file, const std::string& content_type,
                  const CacheConditions& conditions);
// The same for a file already opened for reading (non-blocking).
Answer fileAnswer(const FileDescriptor& file, const std::string& content_type, const CacheConditions& conditions);

}  // namespace vistar::server::http
