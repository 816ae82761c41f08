#pragma once
// One frame as a FITS image: checking that its buffer holds the image it claims,
// creating the image HDU and writing the frame's keywords.

#include <optional>
#include <string>

#include <fitsio.h>

#include "recording/fits_pixel_type.hpp"
#include "vistar/server/data_frame.hpp"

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

constexpr int kFrameKeywords = 4;
// DATE-OBS (UTC now), CAMERA, FRAMEID and DATATYPE, in this order.
int writeFrameHeaders(fitsfile* file, const DataFrame& frame, const std::string& cameraName, int& status);

constexpr int kCubeKeywords = 3;
// DATE-OBS (UTC now), CAMERA and NFRAMES, in this order.
int writeCubeHeaders(fitsfile* file, const std::string& cameraName, long long frames, int& status);

}  // namespace vistar::server
