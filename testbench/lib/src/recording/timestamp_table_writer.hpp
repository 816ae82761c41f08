#pragma once
// A cube's TIMESTAMPS binary table and its time keywords, written from the rows its
// spool kept: by the cube writer at close, and for an interrupted cube at recovery.

#include <fitsio.h>

#include <optional>

#include "recording/frame_image.hpp"
#include "recording/timestamp_spool.hpp"

namespace vistar::server {

// Appends the table with the first `rows` rows of `spool` as a new HDU (logged).
// cfitsio status passing.
void writeTimestampTable(fitsfile* file, const TimestampSpool& spool, long long rows, int& status);

// What the keywords of a cube of the first `planes` frames of `spool` say; nothing when
// the spool has fewer rows or they cannot be read.
std::optional<CubeSpan> spanOfRows(const TimestampSpool& spool, long long planes);

}  // namespace vistar::server
