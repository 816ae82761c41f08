/*
 * Exercises HttpServer through the shared fixture and an HTTP client. The tests cover routing by
 * exact path and method, query normalization, body passthrough and the size limit, and how thrown
 * exceptions become 500 answers. They also cover the built-in health, page, logo and /web files
 * with their validators and origin check, plus HEAD, keep-alive, restart, port conflicts, basic
 * auth and malformed requests. Each test calls makeServer, registers routes, then startServer
 * before sending requests. Most register echo, so the answer body shows exactly what the handler
 * was handed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "http_test_fixture.hpp"
#include "raw_http.hpp"
#include "test_paths.hpp"
#include "vistar/server/json.hpp"

using vistar::test::HttpServerTest;

namespace {
// A handler that answers with the text it was handed.
std::string echo(const std::string& text) { return text; }

// The bytes of one file of the page's directory in the source tree.
std::string webFileBytes(const std::string& name) {
  // Reads the file from the source tree, so served bytes are compared against what is on disk.
  // Binary mode keeps every byte unchanged. A missing file fails the test and yields an empty
  // string, which callers also check.
  std::ifstream in(vistar::test::sourcePath("server/web/" + name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST_F(HttpServerTest, GetHandlerSeesPathAndSortedDecodedQuery) {
  makeServer().setRoute("/status", echo);
  startServer();
  auto c = client();
  // The handler gets the path plus the query, sorted by name and with percent and plus decoded.
  // For example, x=1&a=2 becomes a=2&x=1, and equal names keep their request order. A bare name
  // gains an equals sign, empty pairs vanish, only the first equals sign splits, an invalid escape
  // like %zz stays as written, and an empty query drops the question mark.
  const std::pair<const char*, const char*> cases[] = {
      {"/status", "/status"},
      {"/status?", "/status"},
      {"/status?x=1&a=2", "/status?a=2&x=1"},
      {"/status?b=2&a=1&b=1", "/status?a=1&b=2&b=1"},  // equal names keep request order
      {"/status?msg=hello+world", "/status?msg=hello world"},
      {"/status?path=%2Fdata%2Frec&q=%41%zz", "/status?path=/data/rec&q=A%zz"},
      {"/status?flag&x=1", "/status?flag=&x=1"},
      {"/status?a=1&&b=2", "/status?a=1&b=2"},
      {"/status?eq=a=b", "/status?eq=a=b"},
  };
  for (const auto& [target, expected] : cases) {
    auto res = c.Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(res->body, expected) << target;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
}

TEST_F(HttpServerTest, PostHandlerSeesTheBodyAsReceived) {
  makeServer().setRoute("/set", echo);
  startServer();
  auto c = client();
  // The body with an embedded NUL is built with an explicit length of 3, since a C string would
  // stop at the NUL. Each body, including empty, non-JSON and 1 MiB, must come back byte for byte.
  const std::string bodies[] = {"", "{\"name\":\"Gain\",\"value\":2}", "not json at all",
                                std::string(1 << 20, 'x'), std::string("a\0b", 3)};
  for (const auto& body : bodies) {
    auto res = c.Post("/set", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, body);
  }
}

TEST_F(HttpServerTest, OversizedBodyIsRefused) {
  bool called = false;
  makeServer().setRoute("/set", [&](const std::string&) {
    called = true;
    return std::string("{}");
  });
  startServer();
  auto c = client();
  // One byte over kMaxBodyBytes, the smallest body that must be refused.
  auto res = c.Post("/set", std::string(vistar::server::HttpServer::kMaxBodyBytes + 1, 'x'), "text/plain");
  // The refusal comes before the body is read, and the connection closes without
  // reading it: a client still sending may see the close instead of the answer.
  if (res) {
    EXPECT_EQ(res->status, 413);
  }
  // Whatever the client saw, the handler never ran.
  EXPECT_FALSE(called);
}

TEST_F(HttpServerTest, UnknownPathsAndMethodsGet404WithEmptyBody) {
  auto& server = makeServer();
  server.setRoute("/status", echo);
  // A raw route chooses its own content type and body, unlike a JSON route whose answers are
  // always application/json.
  server.setRawRoute("/params/native/content", [](const std::string&) {
    return std::make_pair(std::string("application/xml"), std::string("<x/>"));
  });
  startServer();
  auto c = client();
  // An unmatched path or method gives 404 with an empty body, which this helper checks for each
  // case.
  const auto expect404 = [](const httplib::Result& res, const char* what) {
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, 404) << what;
    EXPECT_EQ(res->body, "") << what;
  };
  expect404(c.Get("/nowhere"), "unknown path");
  expect404(c.Get("/status/extra"), "path matched by prefix only");
  expect404(c.Get("/statu"), "shorter path");
  expect404(c.Post("/params/native/content", "", "text/plain"), "POST to a raw route");
  expect404(c.Put("/status", "", "text/plain"), "PUT to a JSON route");
  expect404(c.Delete("/status"), "DELETE to a JSON route");
  expect404(c.Post("/health", "", "text/plain"), "POST to a built-in route");

  // A raw route answers GET even with a query string and sends its type and body verbatim.
  auto raw = c.Get("/params/native/content?x=1");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->get_header_value("Content-Type"), "application/xml");
  EXPECT_EQ(raw->body, "<x/>");
}

TEST_F(HttpServerTest, HandlerExceptionsBecome500) {
  auto& server = makeServer();
  server.setRoute("/boom", [](const std::string&) -> std::string { throw std::runtime_error("boom"); });
  server.setRoute("/quote", [](const std::string&) -> std::string {
    throw std::runtime_error("bad \"value\"\n\\path");
  });
  server.setRoute("/odd", [](const std::string&) -> std::string { throw 42; });
  server.setRawRoute("/rawboom", [](const std::string&) -> std::pair<std::string, std::string> {
    throw std::runtime_error("disk gone");
  });
  startServer();
  auto c = client();

  struct Case {
    std::string target;
    bool post;
    std::string type;
    std::string body;
  };
  // A std::exception's message becomes a JSON error with quotes, newline and backslash escaped. A
  // thrown non-exception value gives Unknown error, and a raw route answers in plain text prefixed
  // with Error.
  const Case cases[] = {
      {"/boom", false, "application/json", "{\"error\":\"boom\"}"},
      {"/boom", true, "application/json", "{\"error\":\"boom\"}"},
      {"/quote", false, "application/json", "{\"error\":\"bad \\\"value\\\"\\n\\\\path\"}"},
      {"/odd", false, "application/json", "{\"error\":\"Unknown error\"}"},
      {"/rawboom", false, "text/plain", "Error: disk gone"},
  };
  for (const auto& k : cases) {
    auto res = k.post ? c.Post(k.target, "{}", "application/json") : c.Get(k.target);
    ASSERT_TRUE(res) << k.target;
    EXPECT_EQ(res->status, 500) << k.target;
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type) << k.target;
    EXPECT_EQ(res->body, k.body) << k.target;
  }
}

TEST_F(HttpServerTest, BuiltInRoutes) {
  makeServer();
  startServer();
  auto c = client();
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}");
  EXPECT_EQ(health->get_header_value("Content-Type"), "application/json");

  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  auto logo = c.Get("/logo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->status, 200);
  // The logo is served as image/jpeg despite its .png path, and the byte check confirms the
  // content matches that type.
  EXPECT_EQ(logo->get_header_value("Content-Type"), "image/jpeg");
  ASSERT_GT(logo->body.size(), 3u);
  EXPECT_EQ(static_cast<unsigned char>(logo->body[0]), 0xFF);  // JPEG start-of-image marker
  EXPECT_EQ(static_cast<unsigned char>(logo->body[1]), 0xD8);
}

TEST_F(HttpServerTest, PageFilesAreServedWithTheirTypes) {
  makeServer();
  startServer();
  auto c = client();
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"page.css", "text/css; charset=utf-8"},
      {"live_view.js", "text/javascript; charset=utf-8"},
      {"live_worker.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& k : cases) {
    const std::string expected = webFileBytes(k.name);
    ASSERT_FALSE(expected.empty()) << k.name;
    auto res = c.Get(std::string("/web/") + k.name);
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, 200) << k.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type) << k.name;
    EXPECT_EQ(res->body, expected) << k.name;
  }
  // The page loads every script and the stylesheet it names, and each is served.
  const std::string page = webFileBytes("index.html");
  int named = 0;
  // Walks every double-quoted string in index.html that starts with /web/. substr drops the
  // opening quote, so "/web/page.css" yields the target /web/page.css. substr(5) then strips /web/
  // to name the file on disk.
  for (std::size_t at = page.find("\"/web/"); at != std::string::npos; at = page.find("\"/web/", at + 1)) {
    const std::size_t end = page.find('"', at + 1);
    ASSERT_NE(end, std::string::npos);
    const std::string target = page.substr(at + 1, end - at - 1);
    auto res = c.Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200) << target;
    EXPECT_EQ(res->body, webFileBytes(target.substr(5))) << target;
    ++named;
  }
  // At least two references, so a scan that finds nothing cannot pass unnoticed.
  EXPECT_GE(named, 2);
}

TEST_F(HttpServerTest, PageFolderServesNothingOutsideItNorAnyFolder) {
  makeServer();
  startServer();
  auto c = client();
  // Traversal, plain or percent-encoded, is refused, as are unknown extensions, different case,
  // subfolders, a trailing slash, the folder itself and an encoded NUL. Each must give 404 with no
  // body and no Content-Type.
  for (const char* target : {"/web/../../README.md", "/web/%2e%2e/%2e%2e/README.md", "/web/..%2f..%2fREADME.md",
                             "/web/x.txt", "/web/Page.css", "/web/sub/a.js", "/web/missing.js", "/web/.js",
                             "/web/page.css/", "/web/", "/web", "/web/page.css%00.js"}) {
    auto res = c.Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 404) << target;
    EXPECT_EQ(res->body, "") << target;
    EXPECT_EQ(res->get_header_value("Content-Type"), "") << target;
  }
  // Any file of the folder is served, the page itself too.
  auto page = c.Get("/web/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, webFileBytes("index.html"));
}

TEST_F(HttpServerTest, PageFilesAreRevalidatedAndUnchangedOnesAnswer304) {
  makeServer();
  startServer();
  auto c = client();
  // The page, a /web file and the logo all carry no-cache with both an ETag and a Last-Modified.
  // Either validator alone yields 304 with the same ETag and no body, while a non-matching tag
  // brings the full 200 again.
  for (const char* target : {"/", "/web/page.css", "/logo.png"}) {
    auto first = c.Get(target);
    ASSERT_TRUE(first) << target;
    ASSERT_EQ(first->status, 200) << target;
    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache") << target;
    const std::string tag = first->get_header_value("ETag");
    const std::string modified = first->get_header_value("Last-Modified");
    ASSERT_FALSE(tag.empty()) << target;
    ASSERT_FALSE(modified.empty()) << target;

    for (const httplib::Headers& conditions :
         {httplib::Headers{{"If-None-Match", tag}}, httplib::Headers{{"If-Modified-Since", modified}}}) {
      auto again = c.Get(target, conditions);
      ASSERT_TRUE(again) << target;
      EXPECT_EQ(again->status, 304) << target;
      EXPECT_EQ(again->body, "") << target;
      EXPECT_EQ(again->get_header_value("ETag"), tag) << target;
    }
    auto stale = c.Get(target, {{"If-None-Match", "\"stale\""}});
    ASSERT_TRUE(stale) << target;
    EXPECT_EQ(stale->status, 200) << target;
    EXPECT_EQ(stale->body, first->body) << target;
  }
  // A 304 carries no length: it has no content, and a length there would name the full answer's.
  auto tag = c.Get("/web/page.css")->get_header_value("ETag");
  // Read as raw header text so the absence of Content-Length shows exactly as the server sent it.
  const std::string head = vistar::test::rawHttpHeaders(
      server_->port(), "GET /web/page.css HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(vistar::test::statusOf(head), 304) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;
}

TEST_F(HttpServerTest, PageFilesAreRefusedToForeignOrigins) {
  // No basic auth, and one allowed origin besides the server's own.
  makeServer(std::nullopt, {"http://ui.example:3000"});
  startServer();
  auto c = client();
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  // The server's own origin and the invited one get the file. Any other origin, the literal null
  // included, gets the JSON refusal.
  for (const std::string& origin : {own, std::string("http://ui.example:3000")}) {
    auto res = c.Get("/web/common.js", {{"Origin", origin}});
    ASSERT_TRUE(res) << origin;
    EXPECT_EQ(res->status, 200) << origin;
  }
  for (const char* origin : {"http://evil.example", "null"}) {
    auto res = c.Get("/web/common.js", {{"Origin", origin}});
    ASSERT_TRUE(res) << origin;
    EXPECT_EQ(res->status, 403) << origin;
    EXPECT_EQ(res->body, "{\"error\":\"Cross-origin request refused\"}") << origin;
  }
}

TEST_F(HttpServerTest, HeadIsGetWithoutBody) {
  makeServer().setRoute("/status", [](const std::string&) { return std::string("{\"a\":1}"); });
  startServer();
  auto c = client();
  // HEAD reports the length the GET body would have, 7 bytes for {"a":1}, but sends no body.
  auto res = c.Head("/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), "7");
  EXPECT_EQ(res->body, "");
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  makeServer().setRoute("/status", echo);
  startServer();
  auto c = client();
  // Twenty requests share one connection, and each must get its own echo, so answers cannot be
  // paired with the wrong request.
  c.set_keep_alive(true);
  for (int i = 0; i < 20; ++i) {
    auto res = c.Get("/status?i=" + std::to_string(i));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "/status?i=" + std::to_string(i));
  }
}

TEST_F(HttpServerTest, BusyPortFailsToStart) {
  makeServer();
  startServer();
  // Captures log lines at info level to find the failure message. A second server on a port
  // already in use must fail, report not running, and stop without harm.
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  vistar::server::HttpServerConfig config;
  config.host = "127.0.0.1";
  config.port = server_->port();
  vistar::server::HttpServer second(config);
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.isRunning());
  EXPECT_TRUE(log.contains("Failed to start HTTP server"));
  second.stop();  // harmless on a server that never started
}

TEST_F(HttpServerTest, StopsAndStartsAgain) {
  makeServer().setRoute("/status", echo);
  startServer();
  // stop prints exactly one line to stdout. A second stop prints nothing, and startServer works
  // again afterwards.
  testing::internal::CaptureStdout();
  server_->stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "HTTP server stopped\n");
  EXPECT_FALSE(server_->isRunning());
  server_->stop();  // second stop: nothing, no second line
  startServer();
  auto res = client().Get("/status");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "/status");
}

TEST_F(HttpServerTest, BasicAuthGuardsEveryRoute) {
  // Trace level catches every log line, so the final check can show the secret is never logged.
  auto& log = vistar::test::captureLog(nubra::fnd::kTrace);
  makeServer(std::string("admin:s3cret")).setRoute("/status", echo);
  startServer();

  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> credentials;
    int status;
  };
  // A prefix of the password is refused, so the comparison covers the whole secret, not just its
  // start.
  const Case cases[] = {
      {"none", std::nullopt, 401},
      {"wrong password", std::make_pair(std::string("admin"), std::string("s3creT")), 401},
      {"wrong user", std::make_pair(std::string("root"), std::string("s3cret")), 401},
      {"prefix of the secret", std::make_pair(std::string("admin"), std::string("s3cre")), 401},
      {"right", std::make_pair(std::string("admin"), std::string("s3cret")), 200},
  };
  for (const char* path : {"/status", "/health", "/", "/web/page.css", "/nowhere"}) {
    for (const auto& k : cases) {
      auto c = client();
      if (k.credentials) c.set_basic_auth(k.credentials->first, k.credentials->second);
      auto res = c.Get(path);
      ASSERT_TRUE(res) << path << " " << k.name;
      // Authentication comes before routing: wrong credentials give 401 even on an unknown path,
      // and right ones reach the usual 404 there.
      const int expected = (k.status == 200 && std::string(path) == "/nowhere") ? 404 : k.status;
      EXPECT_EQ(res->status, expected) << path << " " << k.name;
      if (k.status == 401) {
        EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Basic realm=\"Vistar\"");
      }
    }
  }
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(HttpServerTest, RequestsWithOddShapesDoNotHurtTheServer) {
  makeServer().setRoute("/status", echo);
  startServer();
  using vistar::test::rawHttpHeaders;
  const int port = server_->port();
  // A request line with no version, a bad Content-Length, and binary garbage.
  rawHttpHeaders(port, "GET /status\r\n\r\n");
  rawHttpHeaders(port, "POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n");
  rawHttpHeaders(port, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  // OPTIONS on a server with no allowed origins is just an unmatched method, so 404.
  EXPECT_EQ(vistar::test::statusOf(rawHttpHeaders(port, "OPTIONS /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 404);
  auto res = client().Get("/status?still=alive");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "/status?still=alive");
}
