#pragma once
// One published live-view image and the messages that carry it. Each message is built
// once, by whoever first asks for it, and then shared: every /stream client of a kind
// and every /image answer get the same bytes, never a copy of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/live_image_message.hpp"
#include "vistar/server/data_frame.hpp"

namespace vistar::server {

class LiveImage {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  using Message = std::shared_ptr<const std::string>;

  // `bytes`: the JPEG file or the samples; `fields` name the frame, which is kept.
  LiveImage(DataFramePtr frame, Bytes bytes, LiveImageFields fields);

  const DataFrame& frame() const { return *frame_; }
  const LiveImageFields& fields() const { return fields_; }
  std::size_t byteCount() const { return bytes_->size(); }

  // The text message: {"status":"ok","width":...,"image":"BASE64",...}.
  Message text() const;
  // The binary message: header length, JSON header, image bytes.
  Message binary() const;
  // The /image answer is the text message with "changed":true after its first member:
  // this head, then text() from textTailOffset() on.
  static const std::string& changedHead();
  static std::size_t textTailOffset();

 private:
  const DataFramePtr frame_;
  const Bytes bytes_;
  LiveImageFields fields_;  // never changed after construction
  mutable std::once_flag text_once_;
  mutable std::once_flag binary_once_;
  mutable Message text_;
  mutable Message binary_;
};

using LiveImagePtr = std::shared_ptr<const LiveImage>;

}  // namespace vistar::server
