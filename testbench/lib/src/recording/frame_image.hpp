#pragma once
// One frame as a FITS image: checking that its buffer holds the image it claims,
// creating the image HDU and writing the frame's keywords.

#include <chrono>
#include <optional>
#include <string>

#include <fitsio.h>

#include "recording/fits_pixel_type.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/header_keyword.hpp"

namespace vistar::server {

struct FramePlane {
  FitsPixelType type;
  std::size_t elements = 0;  // width x height
  std::size_t bytes() const { return elements * type.bytesPerElement; }
};

// The frame's image, or nothing (with an ERROR logged) when the frame has no positive
// width and height or its buffer is shorter than width x height elements.
std::optional<FramePlane> framePlane(const DataFrame& frame);

// Appends an image HDU (the primary one in an empty file) with room in its header for
// `laterKeywords` keywords written after the data, so that they never move the data.
int createImage(fitsfile* file, const FitsPixelType& type, int axes, long long* sizes, int laterKeywords,
                int& status);

// When the capture thread received the frame (UTC); now for a frame without that time.
std::chrono::system_clock::time_point receivedAt(const DataFrame& frame);

constexpr int kFrameKeywords = 5;
// DATE-OBS (when the frame was received, milliseconds), CAMERA, FRAMEID, DATATYPE and
// EXPTIME (seconds), in this order, then the session's `extra` keywords.
int writeFrameHeaders(fitsfile* file, const DataFrame& frame, const std::string& cameraName,
                      const HeaderKeywords& extra, int& status);

// What a cube's keywords say of its frames.
struct CubeSpan {
  long long frames = 0;
  std::chrono::system_clock::time_point first;  // the first frame's receive time
  std::chrono::system_clock::time_point last;   // the last frame's
  double first_exposure_us = 0.0;
};

constexpr int kCubeKeywords = 5;
// DATE-OBS (the first frame's), CAMERA, NFRAMES, DATE-END (the last frame's) and
// EXPTIME (the first frame's, seconds), in this order, then the session's `extra`
// keywords.
int writeCubeHeaders(fitsfile* file, const std::string& cameraName, const CubeSpan& span,
                     const HeaderKeywords& extra, int& status);

// Room to keep in an image header for keywords written after its data: `own` of the
// recorder's and the session's extra ones.
int laterKeywordCount(int own, const HeaderKeywords& extra);

}  // namespace vistar::server
