// The page's folder as the server serves it: confinement, content types and the
// validators of cached copies, on a folder made for each test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "http/file_answer.hpp"
#include "http/web_folder.hpp"

namespace fs = std::filesystem;
using vistar::server::http::Answer;
using vistar::server::http::CacheConditions;
using vistar::server::http::fileAnswer;
using vistar::server::http::webContentType;
using vistar::server::http::webFolderAnswer;

namespace {

// Creates missing parent folders so nested files need one call; the stream truncates an existing
// file, which lets a later test replace page.css with new bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Exact, case-sensitive name match on the first such header; nullopt when absent, so tests can
// compare straight against an expected optional.
std::optional<std::string> headerOf(const Answer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A scratch folder holding a page folder "web" and, beside it, a file that must never
// be served.
class WebFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the process id and the test name keeps parallel test processes and successive tests
    // from sharing one folder.
    base_ = fs::temp_directory_path() / ("vistar_web_folder_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier run that stopped before TearDown, so each test sees exactly
    // the files below.
    fs::remove_all(base_);
    web_ = base_ / "web";
    writeFile(web_ / "index.html", "<html>page</html>");
    writeFile(web_ / "page.css", "body{}");
    writeFile(web_ / "panels" / "camera.js", "export const camera = 1;");
    writeFile(web_ / "panels" / "deep" / "util.mjs", "export const util = 2;");
    writeFile(web_ / "icons" / "logo.svg", "<svg/>");
    writeFile(web_ / "notes.xyz", "unknown type");
    writeFile(web_ / ".hidden.js", "hidden");
    writeFile(base_ / "secret.js", "outside");
    // A directory with a script's extension, to show the kind of file is checked and not only its
    // name.
    fs::create_directories(web_ / "empty.js");
    // A link inside the folder whose target lies outside it; serving must look at where a link
    // leads, not only at the name asked for.
    fs::create_symlink(base_ / "secret.js", web_ / "escape.js");
    // A link whose target stays inside: served through webFolderAnswer, yet refused when handed
    // straight to fileAnswer in the last test.
    fs::create_symlink(web_ / "page.css", web_ / "alias.css");
    // A folder link to the scratch folder, so "up/secret.js" reaches the outside file by a path
    // with no "..".
    fs::create_directory_symlink(base_, web_ / "up");
  }
  // std::filesystem::remove_all deletes symlinks themselves rather than following them, so the
  // link to base_ does not recurse.
  void TearDown() override { fs::remove_all(base_); }

  // Default conditions mean an unconditional request.
  Answer get(const std::string& name, const CacheConditions& conditions = {}) const {
    return webFolderAnswer(web_, name, conditions);
  }

  fs::path base_;
  fs::path web_;
};

TEST_F(WebFolderTest, ServesRegularFilesInsideTheFolderAndNothingElse) {
  struct Case {
    const char* name;  // below the prefix, as sent
    int status;
    const char* type;
    const char* body;
  };
  // Only an encoded slash is decoded into a separator and accepted; decoded dots, "./", doubled or
  // trailing slashes, a NUL byte, broken escapes, absolute paths, dotfiles, folders and unserved
  // extensions all get 404.
  const Case cases[] = {
      {"page.css", 200, "text/css; charset=utf-8", "body{}"},
      {"index.html", 200, "text/html; charset=utf-8", "<html>page</html>"},
      {"panels/camera.js", 200, "text/javascript; charset=utf-8", "export const camera = 1;"},
      {"panels/deep/util.mjs", 200, "text/javascript; charset=utf-8", "export const util = 2;"},
      {"icons/logo.svg", 200, "image/svg+xml", "<svg/>"},
      {"panels%2Fcamera.js", 200, "text/javascript; charset=utf-8", "export const camera = 1;"},
      {"alias.css", 200, "text/css; charset=utf-8", "body{}"},  // a link that stays inside
      {"../secret.js", 404, "", ""},
      {"panels/../../secret.js", 404, "", ""},
      {"%2e%2e/secret.js", 404, "", ""},
      {"%2E%2E%2Fsecret.js", 404, "", ""},
      {"./page.css", 404, "", ""},
      {"escape.js", 404, "", ""},     // a link to a file outside
      {"up/secret.js", 404, "", ""},  // a link to a folder outside
      {"panels", 404, "", ""},        // a folder: no listing
      {"panels/", 404, "", ""},
      {"empty.js", 404, "", ""},  // a folder named like a file
      {"", 404, "", ""},
      {"missing.js", 404, "", ""},
      {"page.css/", 404, "", ""},
      {"page.css%00.js", 404, "", ""},
      {"page%2", 404, "", ""},
      {"page%zz.css", 404, "", ""},
      {"panels//camera.js", 404, "", ""},
      {"/etc/hostname", 404, "", ""},
      {".hidden.js", 404, "", ""},
      {"notes.xyz", 404, "", ""},  // a type the server does not serve
  };
  for (const auto& k : cases) {
    const Answer answer = get(k.name);
    EXPECT_EQ(answer.status, k.status) << k.name;
    EXPECT_EQ(answer.content_type, k.type) << k.name;
    EXPECT_EQ(answer.body, k.body) << k.name;
    // A refused name gets no headers at all, so no validators are sent for it.
    if (k.status == 404) {
      EXPECT_TRUE(answer.headers.empty()) << k.name;
    }
  }
}

// Matching is case-sensitive ("a.JS" has no type) and uses the last extension ("a.js.map" is
// JSON); nullopt is what makes notes.xyz a 404 above.
TEST(WebContentTypes, ByExtension) {
  struct Case {
    const char* name;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.html", "text/html; charset=utf-8"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.json", "application/json"},
      {"a.js.map", "application/json"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"font.woff2", "font/woff2"},
      {"a.JS", std::nullopt},
      {"a.sh", std::nullopt},
      {"Makefile", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(webContentType(k.name), k.type) << k.name;
}

TEST_F(WebFolderTest, AnswersCarryValidatorsAndAskForRevalidation) {
  const Answer answer = get("page.css");
  ASSERT_EQ(answer.status, 200);
  const auto tag = headerOf(answer, "ETag");
  ASSERT_TRUE(tag);
  // The tag is in quoted form, which the conditional tests rely on when they strip the quotes.
  EXPECT_EQ(tag->front(), '"');
  EXPECT_EQ(tag->back(), '"');
  EXPECT_TRUE(headerOf(answer, "Last-Modified"));
  // no-cache lets the browser keep its copy but revalidate on each use, which is when the 304
  // answers below come into play.
  EXPECT_EQ(headerOf(answer, "Cache-Control"), "no-cache");
  // A file of another size gets another tag.
  EXPECT_NE(headerOf(get("index.html"), "ETag"), tag);
}

// The first member of CacheConditions acts as If-None-Match and the second as If-Modified-Since: a
// weak form, a list or "*" matches, a bare unquoted tag does not, and a non-matching tag wins over
// a current date.
TEST_F(WebFolderTest, ConditionalRequestsGet304WhileTheCopyIsCurrent) {
  const Answer first = get("panels/camera.js");
  const std::string tag = *headerOf(first, "ETag");
  const std::string modified = *headerOf(first, "Last-Modified");
  struct Case {
    const char* what;
    CacheConditions conditions;
    int status;
  };
  const Case cases[] = {
      {"same tag", {tag, std::nullopt}, 304},
      {"weak form of the tag", {"W/" + tag, std::nullopt}, 304},
      {"tag in a list", {"\"other\", " + tag, std::nullopt}, 304},
      {"any tag", {"*", std::nullopt}, 304},
      {"other tag", {"\"other\"", std::nullopt}, 200},
      {"tag without quotes", {tag.substr(1, tag.size() - 2), std::nullopt}, 200},
      {"other tag decides over a current date", {"\"other\"", modified}, 200},
      {"date of the file", {std::nullopt, modified}, 304},
      {"later date", {std::nullopt, "Fri, 01 Jan 2100 00:00:00 GMT"}, 304},
      {"later date, obsolete form", {std::nullopt, "Friday, 01-Jan-38 00:00:00 GMT"}, 304},
      {"later date, asctime form", {std::nullopt, "Fri Jan  1 00:00:00 2100"}, 304},
      {"earlier date", {std::nullopt, "Thu, 01 Jan 1970 00:00:00 GMT"}, 200},
      {"unreadable date", {std::nullopt, "yesterday"}, 200},
      {"no conditions", {std::nullopt, std::nullopt}, 200},
  };
  for (const auto& k : cases) {
    const Answer answer = get("panels/camera.js", k.conditions);
    EXPECT_EQ(answer.status, k.status) << k.what;
    // A 304 carries no body or type but repeats the ETag, so the client knows which copy it may
    // keep.
    if (k.status == 304) {
      EXPECT_EQ(answer.body, "") << k.what;
      EXPECT_EQ(answer.content_type, "") << k.what;
      EXPECT_EQ(headerOf(answer, "ETag"), tag) << k.what;
    } else {
      EXPECT_EQ(answer.body, "export const camera = 1;") << k.what;
    }
  }
}

TEST_F(WebFolderTest, AChangedFileIsServedAgainToAClientWithTheOldTag) {
  const std::string old_tag = *headerOf(get("page.css"), "ETag");
  // The new content has another length, and the validators test shows size alone changes the tag.
  writeFile(web_ / "page.css", "body{color:red}");
  const Answer answer = get("page.css", {old_tag, std::nullopt});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "body{color:red}");
  EXPECT_NE(headerOf(answer, "ETag"), old_tag);
}

// fileAnswer serves only regular files: a directory, a FIFO, a symlink (even one pointing inside)
// and a missing path each get 404 with an empty body.
TEST_F(WebFolderTest, FileAnswerRefusesWhatIsNotARegularFile) {
  // A FIFO that nobody writes to would block a reader, so an attempt to read it would show as a
  // stuck test.
  ASSERT_EQ(::mkfifo((web_ / "pipe.js").c_str(), 0600), 0);
  for (const fs::path& path : {web_ / "panels", web_ / "pipe.js", web_ / "alias.css", web_ / "absent.css"}) {
    const Answer answer = fileAnswer(path, "text/css", {});
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, "") << path;
  }
  // The same call on a regular file succeeds, so the refusals above come from the kind of file and
  // not from the arguments.
  EXPECT_EQ(fileAnswer(web_ / "page.css", "text/css", {}).status, 200);
}

}  // namespace
