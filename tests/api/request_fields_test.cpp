/*
 * Table-driven tests pin down the plain-text reading of request bodies that the server uses in
 * place of a JSON parser. findField finds a quoted key and returns its text up to a chosen end,
 * the set and reset parsers return fields plus one error string, and trimChars strips characters
 * from both ends. Each row runs under SCOPED_TRACE of its body, so a failure names the row. Some
 * rows record surprising behaviour, such as a value taking in later members, so any change to
 * these rules fails here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/request_fields.hpp"

namespace {

using vistar::server::FieldEnd;
using vistar::server::FieldText;
using Status = FieldText::Status;

// CommaOrBrace stops at the first ',' or '}' after the colon, and Brace stops at the first '}'. So
// on {"a":{"b":1},"c":2} the Brace text is {"b":1. The text keeps its blanks (" x "). The key must
// appear quoted ("ab" and unquoted a count as missing). A key with no colon, or with no end after
// it, is malformed.
TEST(RequestFields, FindFieldReadsUpToItsEnd) {
  struct Case {
    std::string body;
    std::string key;
    FieldEnd end;
    Status status;
    std::string text;
  };
  // The last two rows show that no opening brace is needed, and that an empty text between ':' and
  // '}' still counts as found.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", "a", FieldEnd::CommaOrBrace, Status::found, "1"},
      {R"({"a":1,"b":2})", "b", FieldEnd::CommaOrBrace, Status::found, "2"},
      {R"({"a":1,"b":2})", "a", FieldEnd::Brace, Status::found, R"(1,"b":2)"},
      {R"({"b":2,"a" : x })", "a", FieldEnd::CommaOrBrace, Status::found, " x "},
      {R"({"a":{"b":1},"c":2})", "a", FieldEnd::Brace, Status::found, R"({"b":1)"},
      {R"({"ab":1})", "a", FieldEnd::Brace, Status::missing, ""},
      {R"({a:1})", "a", FieldEnd::Brace, Status::missing, ""},
      {"", "a", FieldEnd::Brace, Status::missing, ""},
      {R"({"a")", "a", FieldEnd::Brace, Status::malformed, ""},
      {R"({"a":)", "a", FieldEnd::CommaOrBrace, Status::malformed, ""},
      {R"({"a":1)", "a", FieldEnd::Brace, Status::malformed, ""},
      {R"("a":1,)", "a", FieldEnd::CommaOrBrace, Status::found, "1"},
      {R"({"a":})", "a", FieldEnd::Brace, Status::found, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const FieldText field = vistar::server::findField(c.body, c.key, c.end);
    EXPECT_EQ(field.status, c.status);
    EXPECT_EQ(field.text, c.text);
  }
}

// The name ends at a comma or brace, and the value at the first '}'. Each is then stripped of
// blanks and of one enclosing quote pair. So "\"q\"" keeps its inner escapes, and a lone '"' stays
// as it is.
TEST(RequestFields, SetRequestFollowsTheTextualRules) {
  struct Case {
    std::string body;
    std::string name;
    std::string value;
    std::string error;
  };
  // The two messages differ because the name may end at a comma, while the value needs a closing
  // brace.
  const std::string bad_name = "Malformed 'name' field: no ':' or no end after it";
  const std::string bad_value = "Malformed 'value' field: no ':' or no closing '}' after it";
  const std::vector<Case> cases = {
      {R"({"name": "NAME", "value": "2.5"})", "NAME", "2.5", ""},
      {R"({"name":"X","value":"5"})", "X", "5", ""},
      {R"({"name":"X","value":1.2.3})", "X", "1.2.3", ""},
      // Value first: the name ends at the closing brace; the value runs to that brace too.
      {R"({"value":"1","name":"X"})", "X", R"(1","name":"X)", ""},
      // Members after the value belong to the value.
      {R"({"name":"X","value":1,"force":true})", "X", R"(1,"force":true)", ""},
      {"{\"name\" :\r\n\t\" X \" ,\"value\":\t 7 \n}", "X", "7", ""},
      {R"({"name":"X","value":""})", "X", "", ""},
      {R"({"name":"X","value":"})", "X", "\"", ""},
      {R"({"name":"X","value":"\"q\""})", "X", R"(\"q\")", ""},
      {R"({"name":"X","value":["a","b"]})", "X", R"(["a","b"])", ""},
      {"", "", "", "Missing 'name' field"},
      {"name=X&value=1", "", "", "Missing 'name' field"},
      {R"({"value":1})", "", "", "Missing 'name' field"},
      {R"({"name":"X"})", "", "", "Missing 'value' field"},
      {R"({"name":)", "", "", bad_name},
      {R"({"name")", "", "", bad_name},
      {R"({"name":"X","value")", "", "", bad_value},
      {R"({"name":"X","value":)", "", "", bad_value},
      {R"({"name":"X","value":"1")", "", "", bad_value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const vistar::server::SetRequest request = vistar::server::parseSetRequest(c.body);
    EXPECT_EQ(request.error, c.error);
    EXPECT_EQ(request.name, c.name);
    EXPECT_EQ(request.value, c.value);
  }
}

// 65536 bytes is the largest length accepted; 65537 is refused. A refusal clears both name and
// value, whichever field is too long.
TEST(RequestFields, SetRequestRefusesFieldsLongerThan64KiB) {
  const std::string limit(65536, 'v');
  const std::string over(65537, 'v');
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"name":"Gain","value":")" + limit + "\"}", ""},
      {R"({"name":"Gain","value":")" + over + "\"}", "The 'value' field is longer than 65536 bytes"},
      {R"({"name":")" + over + R"(","value":1})", "The 'name' field is longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    const vistar::server::SetRequest request = vistar::server::parseSetRequest(c.body);
    EXPECT_EQ(request.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(request.value.size(), 65536u);
    } else {
      EXPECT_TRUE(request.value.empty() && request.name.empty());
    }
  }
}

// Only quoted items are taken. Unquoted b is skipped, inner blanks stay, and a backslash does not
// escape: "a\"b" yields a\. An item with no closing quote is dropped. A 'names' key without a
// colon or a '[' is an invalid array, not a missing one.
TEST(RequestFields, ResetRequestTakesTheQuotedNames) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"names":["a","b"]})", {"a", "b"}, ""},
      {R"({"names":[]})", {}, ""},
      {R"({"names" : [ " a " , b , "c" ]})", {" a ", "c"}, ""},
      {R"({"names":["a\"b"]})", {"a\\"}, ""},
      {R"({"names":["a","b]})", {"a"}, ""},
      {R"({"names":["a"],"other":["z"]})", {"a"}, ""},
      {R"({"other":1})", {}, "Missing 'names' field"},
      {"", {}, "Missing 'names' field"},
      {R"({"names":"a"})", {}, "Invalid 'names' array"},
      {R"({"names":["a")", {}, "Invalid 'names' array"},
      {R"({"names")", {}, "Invalid 'names' array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const vistar::server::ResetRequest request = vistar::server::parseResetRequest(c.body);
    EXPECT_EQ(request.error, c.error);
    EXPECT_EQ(request.names, c.names);
  }
}

// The second argument is a set of characters, not a prefix; a string made only of them becomes
// empty.
TEST(RequestFields, TrimCharsStripsBothEnds) {
  EXPECT_EQ(vistar::server::trimChars(" \t x y \r\n", vistar::server::kBlankChars), "x y");
  EXPECT_EQ(vistar::server::trimChars("\"\"", "\""), "");
  EXPECT_EQ(vistar::server::trimChars("", " "), "");
}

}  // namespace
