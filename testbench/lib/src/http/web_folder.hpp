#pragma once
// The page's folder served under one prefix: any regular file inside it (subfolders
// included) whose type the server knows, and nothing else: no listing, no hidden file,
// no path that leads outside the folder, by ".." or by a symbolic link.

#include <filesystem>
#include <optional>
#include <string>

#include "http/engine.hpp"
#include "http/file_answer.hpp"

namespace vistar::server::http {

// The content type served for a file name by its extension; nothing for an extension
// the server does not serve.
std::optional<std::string> webContentType(const std::filesystem::path& name);

// The answer for `encoded_name`, the request path below the folder's prefix as sent
// (percent-encoded), inside `folder`: the file with its validators, 304, or 404 with no
// content when the name is malformed, hidden, outside the folder, of an unknown type,
// or not a regular file.
Answer webFolderAnswer(const std::filesystem::path& folder, const std::string& encoded_name,
                       const CacheConditions& conditions);

}  // namespace vistar::server::http
