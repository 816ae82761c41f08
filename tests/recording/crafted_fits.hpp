#pragma once
// FITS files made card by card, for files no recorder would write: headers that
// declare more than the file holds, truncated data, extreme sizes.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vistar::test {

// A card "KEY     =                VALUE" (the value right-aligned to column 30, as
// fixed-format FITS writes numbers and logical values; a string value is quoted).
inline std::string card(const std::string& key, const std::string& value) {
  std::string text = key + std::string(8 - std::min<std::size_t>(key.size(), 8), ' ') + "= ";
  if (!value.empty() && value.front() == '\'') return text + value;
  return text + std::string(20 - std::min<std::size_t>(value.size(), 20), ' ') + value;
}
inline std::string card(const std::string& key, long long value) { return card(key, std::to_string(value)); }

// A header of `cards` (each padded to 80 characters) ended by END and padded with
// spaces to whole 2880-byte blocks.
inline std::string fitsHeader(const std::vector<std::string>& cards) {
  std::string header;
  for (const std::string& card : cards) header += card.substr(0, 80) + std::string(80 - std::min<std::size_t>(card.size(), 80), ' ');
  header += "END" + std::string(77, ' ');
  header += std::string((2880 - header.size() % 2880) % 2880, ' ');
  return header;
}

// `size` bytes of data padded with zeros to whole 2880-byte blocks.
inline std::string fitsData(std::size_t size, char value = '\0') {
  return std::string(size, value) + std::string((2880 - size % 2880) % 2880, '\0');
}

// `bytes` of data padded with zeros to whole 2880-byte blocks.
inline std::string paddedData(const std::string& bytes) { return bytes + fitsData(bytes.size()).substr(bytes.size()); }

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A primary HDU without data, to put extensions after.
inline std::string emptyPrimary() {
  return fitsHeader({card("SIMPLE", "T"), card("BITPIX", 8), card("NAXIS", 0), card("EXTEND", "T")});
}

// A primary image header of the given pixel type and axes.
inline std::string imageHeader(int bitpix, const std::vector<long long>& axes, const std::vector<std::string>& more = {}) {
  std::vector<std::string> cards = {card("SIMPLE", "T"), card("BITPIX", bitpix), card("NAXIS", static_cast<long long>(axes.size()))};
  for (std::size_t i = 0; i < axes.size(); ++i) cards.push_back(card("NAXIS" + std::to_string(i + 1), axes[i]));
  cards.insert(cards.end(), more.begin(), more.end());
  return fitsHeader(cards);
}

}  // namespace vistar::test
