/*
 * Keeps a frame, its image bytes and the fields describing them, and builds each message lazily on
 * first request under std::call_once. Concurrent callers therefore share one string per message
 * kind.
 */
#include "live/live_image.hpp"

#include <utility>

namespace vistar::server {
namespace {

// The first member of every live image message.
constexpr char kStatus[] = "{\"status\":\"ok\",";

}  // namespace

LiveImage::LiveImage(DataFramePtr frame, Bytes bytes, LiveImageFields fields)
    : frame_(std::move(frame)), bytes_(std::move(bytes)), fields_(fields) {
  // Points the fields at the frame this object keeps, so the message builders read a frame that
  // lives as long as the image does.
  fields_.frame = frame_.get();
}

LiveImage::Message LiveImage::text() const {
  std::call_once(text_once_, [this] {
    text_ = std::make_shared<const std::string>(liveImageMessage(fields_, *bytes_, false));
  });
  return text_;
}

LiveImage::Message LiveImage::binary() const {
  std::call_once(binary_once_, [this] {
    binary_ = std::make_shared<const std::string>(binaryLiveImageMessage(fields_, *bytes_));
  });
  return binary_;
}

const std::string& LiveImage::changedHead() {
  static const std::string head = std::string(kStatus) + "\"changed\":true,";
  return head;
}

// Length of kStatus without its terminator: text() from here on starts just after the first member
// and its comma.
std::size_t LiveImage::textTailOffset() { return sizeof(kStatus) - 1; }

}  // namespace vistar::server
