// Browsers kept out unless invited: the Host a request names (DNS rebinding), the
// Sec-Fetch-Site a browser adds to requests a page of another site makes, and CORS for
// the configured origins. Programs that send none of these headers are not affected.

#include <unistd.h>

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "http_test_fixture.hpp"
#include "raw_http.hpp"

using vistar::test::bodyOf;
using vistar::test::HttpServerTest;
using vistar::test::rawHttpExchange;
using vistar::test::statusOf;

namespace {

// Returns this machine's host name, which the guard accepts like localhost. The array starts
// zero-filled and gethostname gets one byte less than its size, so the result stays
// null-terminated even when the name is cut short.
std::string machineName() {
  std::array<char, 256> name{};
  ::gethostname(name.data(), name.size() - 1);
  return name.data();
}

// Runs a server with a single route that counts its calls and echoes the body. Each case can then
// check both the status and whether the handler actually ran.
class BrowserGuardTest : public HttpServerTest {
 protected:
  void startEcho(vistar::server::HttpServerConfig config) {
    // The handler captures this so every request that gets through increments calls. A request the
    // guard refuses must leave calls untouched.
    makeServer(std::move(config)).setRoute("/acquisition/stop", [this](const std::string& text) {
      ++calls;
      return text;
    });
    startServer();
  }

  // A GET of /acquisition/stop with these header lines; the whole answer.
  std::string get(const std::string& header_lines) {
    // Connection: close makes the server end the exchange, so rawHttpExchange returns the whole
    // answer. Each header line must end in CRLF, and an empty string sends a request with no Host
    // line at all.
    return rawHttpExchange(server_->port(), "GET /acquisition/stop HTTP/1.1\r\n" + header_lines +
                                                "Connection: close\r\n\r\n", false);
  }

  // Atomic because the handler may run on a server thread while the test thread reads the count.
  std::atomic<int> calls{0};
};

}  // namespace

TEST_F(BrowserGuardTest, OnlyKnownHostNamesAreServed) {
  vistar::server::HttpServerConfig config;
  // Only camera.lab is configured. The cases show that address literals, localhost and the
  // machine's own name need no configuration, and that host names compare case-insensitively.
  config.allowed_hosts = {"camera.lab"};
  startEcho(config);
  const std::string port = std::to_string(server_->port());
  struct Case {
    std::string host;
    int status;
  };
  // A name that merely begins with an accepted host or address is refused. So is a port that is
  // not all digits, an unclosed bracket, or an empty Host.
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"127.0.0.1", 200},
      {"192.168.7.20:8080", 200},  // any address literal: no name to rebind
      {"[::1]:" + port, 200},
      {"[fe80::1]", 200},
      {"localhost:" + port, 200},
      {"LocalHost", 200},
      {machineName() + ":" + port, 200},
      {"camera.lab:" + port, 200},  // configured
      {"CAMERA.LAB", 200},
      {"attacker.example", 403},
      {"attacker.example:" + port, 403},
      {"127.0.0.1.attacker.example", 403},
      {"camera.lab.attacker.example", 403},
      {"localhost:80x", 403},  // not a port
      {"[::1", 403},
      {"", 403},
  };
  int served = 0;
  for (const auto& k : cases) {
    const std::string answer = get("Host: " + k.host + "\r\n");
    EXPECT_EQ(statusOf(answer), k.status) << "Host: " << k.host << "\n" << answer;
    // Every refusal carries the same JSON error body; every other case counts as one expected
    // handler call.
    if (k.status == 403) {
      EXPECT_EQ(bodyOf(answer), "{\"error\":\"Host not allowed\"}") << k.host;
    } else {
      ++served;
    }
  }
  // Equality shows the handler ran once per served case and never for a refused one.
  EXPECT_EQ(calls, served);
}

// A request with no Host line, or with more than one, is a 400 before any host check. This holds
// even when both copies are equal.
TEST_F(BrowserGuardTest, AMissingOrRepeatedHostIsABadRequest) {
  startEcho({});
  const std::string cases[] = {
      "",                                          // none
      "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n",   // twice, equal
      "Host: 127.0.0.1\r\nHost: evil.example\r\n",
  };
  for (const auto& lines : cases) {
    const std::string answer = get(lines);
    EXPECT_EQ(statusOf(answer), 400) << lines << answer;
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(BrowserGuardTest, CrossSiteRequestsNeedAnAllowedOrigin) {
  vistar::server::HttpServerConfig config;
  // Only ui.example:3000 is invited. Per the cases, requests with no Sec-Fetch-Site, none or
  // same-origin are served. Same-site and cross-site requests are refused unless their Origin is
  // the invited one, so another port on this host counts as foreign.
  config.allowed_origins = {"http://ui.example:3000"};
  startEcho(config);
  // The server's own origin, as its own page would send it with a same-origin POST.
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::optional<std::string> sec_fetch_site;
    std::optional<std::string> origin;
    bool served;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},            // curl, scripts
      {"none", std::nullopt, true},                  // typed into the address bar
      {"same-origin", std::nullopt, true},           // the page's own GET
      {"same-origin", own, true},                    // the page's own POST
      {"cross-site", std::nullopt, false},           // <img src=".../acquisition/stop">
      {"same-site", std::nullopt, false},            // a page on another port of this host
      {"cross-site", "http://evil.example", false},
      {"same-site", "http://127.0.0.1:1", false},
      {"cross-site", "http://ui.example:3000", true},  // an invited page
      {"same-site", "http://ui.example:3000", true},
  };
  int served = 0;
  for (const auto& k : cases) {
    std::string lines = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    if (k.sec_fetch_site) lines += "Sec-Fetch-Site: " + *k.sec_fetch_site + "\r\n";
    if (k.origin) lines += "Origin: " + *k.origin + "\r\n";
    const std::string label = k.sec_fetch_site.value_or("no Sec-Fetch-Site") + ", " + k.origin.value_or("no Origin");
    // Each case is sent once as a GET and once as a POST with a two-byte body. A served case
    // therefore adds two to the expected handler calls.
    for (const bool post : {false, true}) {
      const std::string answer =
          post ? rawHttpExchange(server_->port(), "POST /acquisition/stop HTTP/1.1\r\n" + lines +
                                                      "Content-Length: 2\r\nConnection: close\r\n\r\n{}", false)
               : get(lines);
      if (k.served) {
        ++served;
        EXPECT_EQ(statusOf(answer), 200) << label << (post ? " POST" : " GET") << "\n" << answer;
      } else {
        EXPECT_EQ(statusOf(answer), 403) << label << (post ? " POST" : " GET") << "\n" << answer;
        EXPECT_EQ(bodyOf(answer), "{\"error\":\"Cross-origin request refused\"}") << label;
      }
    }
  }
  EXPECT_EQ(calls, served);
}

TEST_F(BrowserGuardTest, ListedOriginsGetCors) {
  // Two rounds, without and with basic auth. Each round starts its own server and stops it at the
  // end before the next one starts.
  for (const bool auth : {false, true}) {
    SCOPED_TRACE(auth ? "with authentication" : "without authentication");
    vistar::server::HttpServerConfig config;
    config.allowed_origins = {"http://ui.example:3000"};
    // With basic_auth set, CORS answers also carry Access-Control-Allow-Credentials, so the
    // invited page may send credentials. Without it that header must be absent, as the checks
    // below compare.
    if (auth) config.basic_auth = "op:pw";
    startEcho(config);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n";
    // Credentials the configured basic_auth accepts. The preflight is sent without them and still
    // gets 204.
    const std::string credentials = auth ? "Authorization: Basic b3A6cHc=\r\n" : "";
    const std::string allow_credentials = "Access-Control-Allow-Credentials: true\r\n";

    // The preflight of a JSON POST: answered without credentials (a browser sends none).
    const std::string preflight = rawHttpExchange(
        server_->port(),
        "OPTIONS /acquisition/stop HTTP/1.1\r\n" + host +
            "Origin: http://ui.example:3000\r\nAccess-Control-Request-Method: POST\r\n"
            "Access-Control-Request-Headers: content-type\r\nConnection: close\r\n\r\n",
        false);
    EXPECT_EQ(statusOf(preflight), 204) << preflight;
    EXPECT_NE(preflight.find("Access-Control-Allow-Origin: http://ui.example:3000\r\n"), std::string::npos);
    EXPECT_NE(preflight.find("Access-Control-Allow-Methods: GET, POST\r\n"), std::string::npos);
    EXPECT_NE(preflight.find("Access-Control-Allow-Headers: Content-Type, Authorization\r\n"), std::string::npos);
    EXPECT_NE(preflight.find("Vary: Origin\r\n"), std::string::npos);
    // Compares presence with auth, so the header must appear with authentication and must be
    // missing without it.
    EXPECT_EQ(preflight.find(allow_credentials) != std::string::npos, auth) << preflight;
    // A 204 preflight answer has no content, so it carries no length header at all.
    EXPECT_EQ(preflight.find("Content-Length"), std::string::npos) << preflight;

    // Answers to the listed origin may be read by its page, refusals included.
    const std::string answer = get(host + credentials + "Origin: http://ui.example:3000\r\n");
    EXPECT_EQ(statusOf(answer), 200) << answer;
    EXPECT_NE(answer.find("Access-Control-Allow-Origin: http://ui.example:3000\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Vary: Origin\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find(allow_credentials) != std::string::npos, auth) << answer;
    // Without credentials the answer is 401, yet it still names the invited origin so its page can
    // read the refusal.
    if (auth) {
      const std::string refused = get(host + "Origin: http://ui.example:3000\r\n");
      EXPECT_EQ(statusOf(refused), 401) << refused;
      EXPECT_NE(refused.find("Access-Control-Allow-Origin: http://ui.example:3000\r\n"), std::string::npos);
    }

    // No CORS for anyone else: the server's own page needs none, programs send no Origin.
    const std::string own = get(host + credentials + "Origin: http://127.0.0.1:" +
                                std::to_string(server_->port()) + "\r\n");
    const std::string program = get(host + credentials);
    // Neither the server's own origin nor a request without Origin gets any Access-Control-
    // header.
    for (const auto* plain : {&own, &program}) {
      EXPECT_EQ(statusOf(*plain), 200) << *plain;
      EXPECT_EQ(plain->find("Access-Control-"), std::string::npos) << *plain;
    }
    // A preflight from an uninvited origin is refused outright and gets no CORS headers to act on.
    const std::string foreign = rawHttpExchange(
        server_->port(),
        "OPTIONS /acquisition/stop HTTP/1.1\r\n" + host +
            "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\nConnection: close\r\n\r\n",
        false);
    EXPECT_EQ(statusOf(foreign), 403) << foreign;
    EXPECT_EQ(foreign.find("Access-Control-"), std::string::npos) << foreign;
    server_->stop();
  }
  // calls is never reset between rounds. Each round serves three GETs (the invited one, own and
  // program); preflights, the 401 and the foreign 403 never reach the handler. Two rounds give 6.
  EXPECT_EQ(calls, 6);  // the three served GETs of each round
}
