#pragma once
// One file per frame: a primary image HDU with the frame's keywords.

#include <optional>
#include <string>

#include "recording/frame_image.hpp"
#include "recording/image_data_writer.hpp"
#include "recording/session_folder.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

// Writes `frame`, with the session's extra `keywords`, into `folder` under a temporary
// name and renames it to the name the pattern and the overwrite policy give. Returns that final path, or nothing (failure logged, its text
// in `failure`, no file left behind).
std::optional<std::string> writeSingleFrameFile(const DataFrame& frame, const FramePlane& plane,
                                                const RecordingConfig& config, const SessionFolder& folder,
                                                const std::string& cameraName,
                                                const HeaderKeywords& keywords, ImageDataWriter& data,
                                                std::string& failure);

}  // namespace vistar::server
