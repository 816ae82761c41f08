#pragma once
// The rules for keywords an operator adds to the recorded headers, and writing a list
// of extra keywords into the current HDU.
//
// A name has 1 to 8 characters of A-Z, 0-9, "-" and "_", and is none the recorder
// writes itself, that describes the file's structure (BLANK included: it would make
// pixels undefined) or that carries no value (COMMENT, HISTORY, CONTINUE). A text value is printable
// ASCII and fits a header card (68 characters, a quote counting twice as it is written
// doubled); a real number is finite.

#include <optional>
#include <string>

#include <fitsio.h>

#include "vistar/server/header_keyword.hpp"

namespace vistar::server {

// Why the keyword cannot be written ("Invalid keyword 'NAME': REASON"); nothing when it
// can.
std::optional<std::string> keywordRefusal(const std::string& name, const KeywordValue& value);

// The value of a number's text (checked to be one by the caller): a whole number without
// fraction or exponent that fits 64 bits stays whole, any other is a real (one too large
// to be finite is refused by keywordRefusal).
KeywordValue numberKeywordValue(const std::string& text);

// The refusal of a keyword whose value is none of a text, a number or a logical.
std::string keywordKindRefusal(const std::string& name);

// The refusal of the first keyword (in name order) that cannot be written, if any.
std::optional<std::string> keywordsRefusal(const KeywordMap& keywords);

// Why a text cannot be a keyword's value; nothing when it can.
std::optional<std::string> textValueRefusal(const std::string& text);

// The operator keywords in name order, as written (without comment).
HeaderKeywords headerKeywordsOf(const KeywordMap& keywords);

// Writes each keyword into the current HDU, in order, passing the caller's status
// through. Texts are quoted the FITS way (a quote doubled) by cfitsio.
int writeHeaderKeywords(fitsfile* file, const HeaderKeywords& keywords, int& status);

}  // namespace vistar::server
