/*
 * Tests how loadConfig handles the `includes` list of a top-level YAML file and how the included
 * values are merged. Each test writes files into the scratch directory of ConfigFilesTest, usually
 * through writeTop so that the top file carries the required sections, then loads the file and
 * checks fields or the exact error message. The cases cover precedence rules for scalars,
 * booleans, maps and lists, path resolution relative to the including file, the wrapping of errors
 * from included files, cycle detection and the nesting limit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config_files.hpp"

namespace {

using vistar::server::loadConfig;
using vistar::server::ServerConfig;
using vistar::server::StringMap;
using vistar::test::kRequiredSections;
using List = std::vector<std::string>;

// writeTop places `rest` directly after kRequiredSections, whose last section is `adapter`, so
// text that starts with an indented key such as "  properties:" lands inside the adapter section.
class ConfigIncludes : public vistar::test::ConfigFilesTest {
 protected:
  // A top-level file holding the required sections, its includes and `rest`.
  std::string writeTop(const std::string& name, const std::string& includes, const std::string& rest = "") {
    return write(name, "includes: [" + includes + "]\n" + kRequiredSections + rest);
  }
};

TEST_F(ConfigIncludes, IncludedSectionsAreMergedUnderTheFileOwnValues) {
  write("base.yaml",
        "recording:\n  directory: /data\n  nb_of_frames: 20\n"
        "http_server:\n  host: 127.0.0.1\n  port: 9000\n  basic_auth: a:b\n"
        "adapter:\n  class: Emu\n  auto_connect: true\n  properties:\n    p: base\n    q: base\n");
  // The top file's own `properties` holds only q, and the result keeps p from base, so maps are
  // merged key by key instead of replaced whole; port 9100 overrides base's 9000 while base's host
  // survives.
  writeTop("top.yaml", "base.yaml", "  properties:\n    q: top\nhttp_server:\n  port: 9100\n");
  const ServerConfig c = load("top.yaml");
  EXPECT_EQ(c.recording.directory, "/data");
  EXPECT_EQ(c.recording.nb_of_frames, 20);
  EXPECT_EQ(c.http_server.host, "127.0.0.1");
  EXPECT_EQ(c.http_server.port, 9100);
  EXPECT_EQ(c.http_server.basic_auth, std::optional<std::string>("a:b"));
  EXPECT_EQ(c.adapter.class_name, "Emu");
  EXPECT_EQ(c.adapter.library, "libemu.so");
  // base.yaml sets auto_connect to true, yet the expected result is false.
  EXPECT_FALSE(c.adapter.auto_connect) << "auto_connect comes from the top-level file only";
  EXPECT_EQ(c.adapter.properties, (StringMap{{"p", "base"}, {"q", "top"}}));
  EXPECT_TRUE(vistar::server::validateConfig(c));
}

// An include's value replaces an earlier include's only when it differs from the default: 8080 is
// the default port, so default.yaml leaves 9001 in place, while the top file's own 8080 still
// wins.
TEST_F(ConfigIncludes, LaterIncludeWinsUnlessItHoldsTheDefault) {
  write("first.yaml", "http_server:\n  port: 9001\n");
  write("second.yaml", "http_server:\n  port: 9002\n");
  write("default.yaml", "http_server:\n  port: 8080\n");
  writeTop("later_wins.yaml", "first.yaml, second.yaml");
  writeTop("default_keeps.yaml", "first.yaml, default.yaml");
  writeTop("own_wins.yaml", "first.yaml, second.yaml", "http_server:\n  port: 8080\n");
  EXPECT_EQ(load("later_wins.yaml").http_server.port, 9002);
  EXPECT_EQ(load("default_keeps.yaml").http_server.port, 9001);
  EXPECT_EQ(load("own_wins.yaml").http_server.port, 8080) << "the file's own value always replaces";
}

// For set_values the first include to set a key keeps it (X stays "first" over "second"), keys
// from all includes are gathered, and the file's own entries overwrite them; initial_set_values
// ends equal to set_values.
TEST_F(ConfigIncludes, SetValuesOfEarlierIncludesWinAndTheFileOwnOverwriteBoth) {
  write("first.yaml", "set_values:\n  X: first\n  A: a\n");
  write("second.yaml", "set_values:\n  X: second\n  B: b\n");
  writeTop("includes_only.yaml", "first.yaml, second.yaml");
  writeTop("own.yaml", "first.yaml, second.yaml", "set_values:\n  X: own\n");

  const ServerConfig included = load("includes_only.yaml");
  EXPECT_EQ(included.set_values, (StringMap{{"A", "a"}, {"B", "b"}, {"X", "first"}}));
  const ServerConfig own = load("own.yaml");
  EXPECT_EQ(own.set_values, (StringMap{{"A", "a"}, {"B", "b"}, {"X", "own"}}));
  EXPECT_EQ(own.initial_set_values, own.set_values);
}

// Trace: web_interface.enabled starts true and web_off.yaml turns it off; streaming.enabled starts
// false, web_on.yaml turns it on, and web_off.yaml's false is the default, so it cannot undo that.
// The top file's own values then set both either way.
TEST_F(ConfigIncludes, BooleansMoveOnlyAwayFromTheirDefault) {
  write("web_on.yaml", "web_interface:\n  enabled: true\nstreaming:\n  enabled: true\n");
  write("web_off.yaml", "web_interface:\n  enabled: false\nstreaming:\n  enabled: false\n");
  writeTop("on_then_off.yaml", "web_on.yaml, web_off.yaml");
  writeTop("own_turns_back.yaml", "web_on.yaml, web_off.yaml",
           "web_interface:\n  enabled: true\nstreaming:\n  enabled: false\n");
  const ServerConfig merged = load("on_then_off.yaml");
  EXPECT_FALSE(merged.web_interface.enabled) << "an include turns a default-true boolean off";
  EXPECT_TRUE(merged.streaming.enabled) << "a later include cannot turn a default-false boolean off";
  const ServerConfig own = load("own_turns_back.yaml");
  EXPECT_TRUE(own.web_interface.enabled);
  EXPECT_FALSE(own.streaming.enabled);
}

// The include's entries come first, giving [a, b], while telemetry.parameters keeps only the top
// file's [b].
TEST_F(ConfigIncludes, PrimaryParametersAreAppendedTelemetryParametersReplaced) {
  write("inc.yaml", "gui:\n  primary_parameters: [a]\ntelemetry:\n  parameters: [a]\n");
  writeTop("top.yaml", "inc.yaml", "gui:\n  primary_parameters: [b]\ntelemetry:\n  parameters: [b]\n");
  const ServerConfig c = load("top.yaml");
  EXPECT_EQ(c.gui.primary_parameters, (List{"a", "b"}));
  EXPECT_EQ(c.telemetry.parameters, List{"b"});
}

TEST_F(ConfigIncludes, IncludesAreFoundRelativeToTheIncludingFile) {
  write("conf/top.yaml", std::string("includes: [parts/a.yaml]\n") + kRequiredSections);
  write("conf/parts/a.yaml", "includes: [b.yaml]\nhttp_server:\n  host: from-a\n");
  write("conf/parts/b.yaml", "http_server:\n  port: 9555\n");
  // With port 1, this decoy shows whether a.yaml's "b.yaml" was wrongly resolved against the top
  // file's folder instead of conf/parts.
  write("conf/b.yaml", "http_server:\n  port: 1\n");  // not the one meant: b.yaml is next to a.yaml
  const ServerConfig c = load("conf/top.yaml");
  EXPECT_EQ(c.http_server.host, "from-a");
  EXPECT_EQ(c.http_server.port, 9555);
}

TEST_F(ConfigIncludes, AbsoluteIncludeNames) {
  const std::string base = write("elsewhere/base.yaml", "http_server:\n  port: 9300\n");
  // The absolute path is quoted so that YAML reads it as one string inside the flow list.
  writeTop("top.yaml", "\"" + base + "\"");
  EXPECT_EQ(load("top.yaml").http_server.port, 9300);
}

TEST_F(ConfigIncludes, BaseDirectoryDoesNotChangeTheResult) {
  write("base.yaml", "http_server:\n  port: 9400\n");
  writeTop("top.yaml", "base.yaml");
  // Only the third argument of loadConfig changes; includes still resolve from the including
  // file's folder, so the port is 9400 each time.
  for (const std::string baseDir : {"", "/nonexistent/", "./"}) {
    SCOPED_TRACE(baseDir);
    EXPECT_EQ(loadConfig(path("top.yaml"), true, baseDir).http_server.port, 9400);
  }
}

// The message names the include as it was written, plus the full path of the file that listed it;
// in the nested case that file is nested.yaml, not top.yaml.
TEST_F(ConfigIncludes, MissingIncludeNamesTheIncludingFile) {
  writeTop("top.yaml", "present.yaml, missing.yaml");
  write("present.yaml", "");
  EXPECT_EQ(loadError("top.yaml"),
            "Included config not found: missing.yaml (referenced from " + path("top.yaml") + ")");

  write("nested.yaml", "includes: [deeper.yaml]\n");
  writeTop("top2.yaml", "nested.yaml");
  EXPECT_EQ(loadError("top2.yaml"),
            "Included config not found: deeper.yaml (referenced from " + path("nested.yaml") + ")");
}

// The expected message is "YAML parsing error: ", the included file's full path, ": " and the
// parser's text; the second find starts at index 1, so it checks that the prefix occurs only once
// and is not added again by the including file.
TEST_F(ConfigIncludes, ErrorsOfIncludedFilesNameTheFileAndAreWrappedOnce) {
  write("broken.yaml", "http_server:\n  port: high\n");
  writeTop("top.yaml", "broken.yaml");
  const std::string message = loadError("top.yaml");
  EXPECT_EQ(message.rfind("YAML parsing error: " + path("broken.yaml") + ": ", 0), 0u) << message;
  EXPECT_EQ(message.find("YAML parsing error: ", 1), std::string::npos) << "wrapped once: " << message;

  write("syntax.yaml", "recording: [\n");
  writeTop("top2.yaml", "syntax.yaml");
  const std::string syntax = loadError("top2.yaml");
  EXPECT_EQ(syntax.rfind("YAML parsing error: " + path("syntax.yaml") + ": ", 0), 0u) << syntax;
  EXPECT_EQ(syntax.find("YAML parsing error: ", 1), std::string::npos) << syntax;
}

TEST_F(ConfigIncludes, TheIncludingFilesFolderIsOnePathEvenWithAColonInItsName) {
  // A search list would split "x/a:b/top.yaml" and look in "x/a" and "b/top.yaml".
  write("a/leaf.yaml", "http_server:\n  port: 1111\n");
  write("a:b/leaf.yaml", "http_server:\n  port: 7777\n");
  writeTop("a:b/top.yaml", "leaf.yaml");
  // 7777 can come only from a:b/leaf.yaml; 1111 would mean the folder name was split at the colon.
  EXPECT_EQ(load("a:b/top.yaml").http_server.port, 7777);
}

// `chain` holds names relative to the scratch directory; the test turns each into a full path and
// joins them with " -> ".
struct CycleCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> chain;                          // file names in the message
};

TEST_F(ConfigIncludes, CyclesEndInAnError) {
  const std::vector<CycleCase> cases = {
      {"self", {{"a.yaml", "includes: [a.yaml]\n"}}, {"top.yaml", "a.yaml", "a.yaml"}},
      {"two files",
       {{"a.yaml", "includes: [b.yaml]\n"}, {"b.yaml", "includes: [a.yaml]\n"}},
       {"top.yaml", "a.yaml", "b.yaml", "a.yaml"}},
      {"back to the top",
       {{"a.yaml", "includes: [sub/b.yaml]\n"}, {"sub/b.yaml", "includes: [../top.yaml]\n"}},
       {"top.yaml", "a.yaml", "sub/b.yaml", "sub/../top.yaml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wiping the directory between cases keeps files from an earlier case from leaking into the
    // next; writeTop then recreates top.yaml.
    std::filesystem::remove_all(dir_);
    writeTop("top.yaml", "a.yaml");
    for (const auto& [name, content] : c.files) write(name, content);
    std::string expected = "Include cycle detected: ";
    for (std::size_t i = 0; i < c.chain.size(); ++i) expected += (i ? " -> " : "") + path(c.chain[i]);
    EXPECT_EQ(loadError("top.yaml"), expected);
  }
}

// Reaching shared.yaml three times is not a cycle, and the repeats do not duplicate anything:
// set_values holds S once and primary_parameters holds "s" once.
TEST_F(ConfigIncludes, TheSameFileMayBeIncludedOnSeveralBranches) {
  write("shared.yaml", "set_values:\n  S: shared\ngui:\n  primary_parameters: [s]\n");
  write("left.yaml", "includes: [shared.yaml]\nhttp_server:\n  port: 9001\n");
  write("right.yaml", "includes: [shared.yaml]\nstreaming:\n  enabled: true\n");
  writeTop("top.yaml", "left.yaml, right.yaml, shared.yaml");
  const ServerConfig c = load("top.yaml");
  EXPECT_EQ(c.http_server.port, 9001);
  EXPECT_TRUE(c.streaming.enabled);
  EXPECT_EQ(c.set_values, (StringMap{{"S", "shared"}}));
  EXPECT_EQ(c.gui.primary_parameters, List{"s"});
}

TEST_F(ConfigIncludes, IncludeDepthIsBounded) {
  // level_i includes level_{i+1}; the last level includes nothing.
  const auto writeChain = [&](int levels) {
    std::filesystem::remove_all(dir_);
    writeTop("top.yaml", "level1.yaml");
    for (int i = 1; i <= levels; ++i) {
      const std::string next = i < levels ? "includes: [level" + std::to_string(i + 1) + ".yaml]\n" : "";
      write("level" + std::to_string(i) + ".yaml",
            next + "http_server:\n  port: " + std::to_string(9000 + i) + "\n");
    }
  };
  writeChain(16);
  // Each level's own port overrides what it includes, so the chain collapses to level1's 9001.
  EXPECT_EQ(load("top.yaml").http_server.port, 9001) << "16 nested levels load";
  // Seventeen levels below top.yaml is one too many; the message starts with the top file's path
  // and " -> " and must also name level17.yaml.
  writeChain(17);
  const std::string message = loadError("top.yaml");
  EXPECT_EQ(message.rfind("Include chain too deep (more than 16 levels): " + path("top.yaml") + " -> ", 0),
            0u)
      << message;
  EXPECT_NE(message.find(path("level17.yaml")), std::string::npos) << message;
}

}  // namespace
