/*
 * Walks a FITS file's HDUs with pread, one 2880-byte block at a time, to find how much of a
 * possibly truncated file is whole. readFitsStructure checks the SIMPLE card first. For each HDU,
 * readHeader passes every 80-byte card to takeCard, which gathers the structural integers into a
 * Header. dataBytes turns those integers into the data size, and the HDU's extent is kept only
 * when its data lies inside the file. The walk stops at the first HDU that has no END, has a size
 * that cannot be known or has short data, or at a next HDU that does not start with XTENSION.
 */
#include "recording/fits_structure.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vistar::server {
namespace {

// Every header card is 80 characters, so a 2880-byte block holds 36 of them.
constexpr std::size_t kCard = 80;
// Bounds NAXIS so that the axes vector stays small; any larger value clears integers_ok.
constexpr int kMaxAxes = 999;

// gcount starts at 1 and pcount at 0, so a header without GCOUNT or PCOUNT counts as one group
// with no parameters. integers_ok turns false as soon as a structural keyword has no readable
// integer, and dataBytes then gives no size.
struct Header {
  bool ended = false;
  std::int64_t size = 0;  // bytes up to the end of the block holding END
  int bitpix = 0;
  int naxis = 0;
  std::vector<std::int64_t> axes;
  std::int64_t pcount = 0;
  std::int64_t gcount = 1;
  bool has_nframes = false;
  bool integers_ok = true;
};

// For example, "END     " gives "END" and "NAXIS1  " gives "NAXIS1".
std::string_view keywordOf(std::string_view card) {
  std::string_view key = card.substr(0, 8);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return key;
}

// The integer value of a "KEY     = VALUE" card; nothing when it has none.
std::optional<std::int64_t> integerOf(std::string_view card) {
  // The value follows "= " in columns 9 and 10. For example, "NAXIS   =                  512 /
  // width" parses to 512: strtoll skips the leading blanks, and the blanks and '/' after the
  // number are accepted.
  if (card.size() < 10 || card.substr(8, 2) != "= ") return std::nullopt;
  const std::string value(card.substr(10, 70));
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(value.c_str(), &end, 10);
  // No digits, or a number outside long long, gives nothing.
  if (end == value.c_str() || errno != 0) return std::nullopt;
  while (*end == ' ') ++end;
  // Anything after the number other than blanks or a comment, as in "2.5" or "1 X", means the
  // value is not an integer.
  if (*end != '\0' && *end != '/') return std::nullopt;
  return number;
}

// Keywords that are not listed here are ignored. The number lambda either stores the parsed value
// or marks integers_ok false and leaves the target unchanged.
void takeCard(std::string_view card, Header& header) {
  const std::string_view key = keywordOf(card);
  const auto number = [&](std::int64_t& into) {
    const std::optional<std::int64_t> value = integerOf(card);
    if (value) into = *value; else header.integers_ok = false;
  };
  // Starts at 0, so a BITPIX that cannot be read leaves bitpix at 0, which dataBytes also rejects.
  std::int64_t value = 0;
  if (key == "BITPIX") {
    number(value);
    header.bitpix = static_cast<int>(value);
  } else if (key == "NAXIS") {
    number(value);
    if (value < 0 || value > kMaxAxes) header.integers_ok = false;
    header.naxis = static_cast<int>(value);
    // Each axis starts at -1, so a NAXISn card that never comes leaves -1 and dataBytes gives no
    // size. Once any integer has failed, the axes stay empty.
    header.axes.assign(static_cast<std::size_t>(header.integers_ok ? value : 0), -1);
  } else if (key.size() > 5 && key.substr(0, 5) == "NAXIS") {
    // "NAXIS2" gives 2 and fills index 1. A NAXISn card above NAXIS, or one read before NAXIS
    // while axes is still empty, is ignored.
    const int axis = std::atoi(std::string(key.substr(5)).c_str());
    if (axis >= 1 && axis <= static_cast<int>(header.axes.size())) {
      number(header.axes[static_cast<std::size_t>(axis - 1)]);
    }
  } else if (key == "PCOUNT") {
    number(header.pcount);
  } else if (key == "GCOUNT") {
    number(header.gcount);
  } else if (key == "NFRAMES") {
    header.has_nframes = true;
  }
}

// The header starting at `start`, read up to its END (or the end of the file).
bool readHeader(int fd, std::int64_t start, std::int64_t file_size, Header& header) {
  std::string block(static_cast<std::size_t>(kFitsBlock), ' ');
  // Only blocks that lie wholly inside file_size are read. A header cut inside its last block
  // returns true with ended still false.
  for (std::int64_t at = start; at + kFitsBlock <= file_size; at += kFitsBlock) {
    // A short read or an error is reported as unreadable, unlike a truncation.
    if (::pread(fd, block.data(), block.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(block.size())) {
      return false;
    }
    for (std::size_t offset = 0; offset < block.size(); offset += kCard) {
      const std::string_view card(block.data() + offset, kCard);
      if (keywordOf(card) == "END") {
        header.ended = true;
        // The size runs to the end of the block that holds END. For example, END in the second
        // block of an HDU starting at 0 gives 5760.
        header.size = at + kFitsBlock - start;
        return true;
      }
      takeCard(card, header);
    }
  }
  return true;
}

// The data bytes a header declares; nothing when they cannot be known.
std::optional<std::int64_t> dataBytes(const Header& header) {
  if (!header.integers_ok || header.bitpix == 0 || header.pcount < 0 || header.gcount < 0) return std::nullopt;
  if (header.naxis == 0) return 0;
  std::int64_t elements = 1;
  for (const std::int64_t axis : header.axes) {
    // For example, BITPIX 16 with axes 100 and 200, PCOUNT 0 and GCOUNT 1 gives (20000 + 0) × 1 ×
    // 2 = 40000 bytes. Any overflow along the way gives nothing.
    if (axis < 0 || __builtin_mul_overflow(elements, axis, &elements)) return std::nullopt;
  }
  std::int64_t total = 0;
  if (__builtin_add_overflow(elements, header.pcount, &total) ||
      __builtin_mul_overflow(total, header.gcount, &total) ||
      __builtin_mul_overflow(total, static_cast<std::int64_t>(std::abs(header.bitpix) / 8), &total)) {
    return std::nullopt;
  }
  return total;
}

// A short read counts as no match.
bool startsWith(int fd, std::int64_t at, std::string_view text) {
  std::string head(text.size(), '\0');
  return ::pread(fd, head.data(), head.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(head.size()) &&
         head == text;
}

}  // namespace

// For example, 1 gives 2880, 2880 gives 2880 and 0 gives 0.
std::int64_t wholeBlocks(std::int64_t bytes) { return (bytes + kFitsBlock - 1) / kFitsBlock * kFitsBlock; }

FitsStructure readFitsStructure(int fd, std::int64_t file_size, bool& ok) {
  FitsStructure structure;
  ok = true;
  if (file_size == 0) {
    structure.is_fits = true;
    return structure;
  }
  // A primary header begins with SIMPLE, a logical value in column 30.
  std::string first(30, '\0');
  // A file shorter than 30 bytes reads fewer bytes and is judged not to be FITS.
  const ssize_t got = ::pread(fd, first.data(), first.size(), 0);
  if (got < 0) {
    ok = false;
    return structure;
  }
  first.resize(static_cast<std::size_t>(got));
  structure.is_fits = first.size() == 30 && first.compare(0, 10, "SIMPLE  = ") == 0 && first[29] == 'T';
  if (!structure.is_fits) return structure;

  for (std::int64_t start = 0; start < file_size;) {
    // Only the primary HDU at offset 0 may lack XTENSION. Any other bytes after the whole HDUs end
    // the walk.
    if (start > 0 && !startsWith(fd, start, "XTENSION")) break;
    Header header;
    if (!readHeader(fd, start, file_size, header)) {
      ok = false;
      return structure;
    }
    if (!header.ended) break;
    const std::optional<std::int64_t> bytes = dataBytes(header);
    if (!bytes) break;
    HduExtent hdu{start, start + header.size, *bytes};
    // The primary header is recorded before its data is checked, so primary can be set while
    // complete stays empty.
    if (start == 0) {
      structure.primary = PrimaryHeader{header.bitpix, header.axes, header.has_nframes};
      structure.primary_data_start = hdu.data_start;
    }
    if (hdu.data_start + hdu.data_bytes > file_size) break;
    structure.complete.push_back(hdu);
    // end() adds the block fill. When the fill is missing, start passes file_size and the loop
    // ends.
    start = hdu.end();
  }
  return structure;
}

}  // namespace vistar::server
