// How a request's bytes are framed, where a proxy in front could read them otherwise
// (a body run as the next request), and the bounds on the bytes held before a handler
// sees them: the header, chunk headers and the trailer, however the bytes arrive.

#include <atomic>
#include <gtest/gtest.h>
#include <string>

#include "http_test_fixture.hpp"
#include "raw_http.hpp"

using vistar::test::bodyOf;
using vistar::test::HttpServerTest;
using vistar::test::IdleConnection;
using vistar::test::rawHttpExchange;
using vistar::test::statusOf;

namespace {

class RequestFramingTest : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    makeServer(std::string("op:pw"));
    for (const char* path : {"/set", "/acquisition/start"}) {
      server_->setRoute(path, [this, path](const std::string& text) {
        ++(std::string(path) == "/set" ? set_calls : start_calls);
        return text;
      });
    }
    startServer();
  }

  std::string post(const std::string& header_lines, const std::string& body) {
    return rawHttpExchange(server_->port(),
                           "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3A6cHc=\r\n" +
                               header_lines + "\r\n" + body,
                           false, 3000);
  }

  std::atomic<int> set_calls{0};
  std::atomic<int> start_calls{0};
};

// The body of these requests is itself a request: it must never run.
const std::string kSmuggled =
    "0\r\n\r\nGET /acquisition/start HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3A6cHc=\r\n\r\n";

}  // namespace

TEST_F(RequestFramingTest, OnlyASingleChunkedTransferEncodingIsAccepted) {
  const char* const refused[] = {
      "Transfer-Encoding: gzip\r\n",
      "Transfer-Encoding: xchunked\r\n",
      "Transfer-Encoding: chunked, identity\r\n",
      "Transfer-Encoding: identity\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
      "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
  };
  for (const char* lines : refused) {
    const std::string answer = post(lines, kSmuggled);
    EXPECT_EQ(statusOf(answer), 400) << lines << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 10), std::string::npos) << lines << "a second answer:\n" << answer;
  }
  EXPECT_EQ(set_calls, 0);
  EXPECT_EQ(start_calls, 0);

  const std::string chunked = post("Transfer-Encoding: Chunked\r\nConnection: close\r\n", "2\r\nok\r\n0\r\n\r\n");
  EXPECT_EQ(statusOf(chunked), 200) << chunked;
  EXPECT_EQ(bodyOf(chunked), "ok");
}

TEST_F(RequestFramingTest, HeaderChunkAndTrailerSizesAreBounded) {
  const std::string filler(20 << 10, 'a');
  const std::string small_filler(8 << 10, 'a');
  struct Case {
    const char* name;
    std::string header_lines;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"header of 20 KiB", "X-Filler: " + filler + "\r\nContent-Length: 2\r\n", "ok", 400},
      {"header of 8 KiB", "X-Filler: " + small_filler + "\r\nContent-Length: 2\r\n", "ok", 200},
      {"trailer of 20 KiB", "Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\nX-Filler: " + filler + "\r\n\r\n", 400},
      {"trailer of 8 KiB", "Transfer-Encoding: chunked\r\n", "2\r\nok\r\n0\r\nX-Filler: " + small_filler + "\r\n\r\n",
       200},
      {"chunk extension of 20 KiB", "Transfer-Encoding: chunked\r\n", "2;x=" + filler + "\r\nok\r\n0\r\n\r\n", 400},
  };
  int served = 0;
  for (const auto& k : cases) {
    // In one piece, as one segment arrives.
    const std::string whole = post(k.header_lines + "Connection: close\r\n", k.body);
    EXPECT_EQ(statusOf(whole), k.status) << k.name << " in one piece\n" << whole.substr(0, 200);
    // And trickled in pieces of 1000 bytes.
    IdleConnection connection(server_->port());
    const std::string request = "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3A6cHc=\r\n" +
                                k.header_lines + "Connection: close\r\n\r\n" + k.body;
    for (std::size_t at = 0; at < request.size(); at += 1000) {
      if (!connection.send(request.substr(at, 1000))) break;  // the server may close early
    }
    bool closed = false;
    const std::string trickled = connection.receive(3000, closed);
    EXPECT_EQ(statusOf(trickled), k.status) << k.name << " in pieces\n" << trickled.substr(0, 200);
    if (k.status == 200) served += 2;
  }
  EXPECT_EQ(set_calls, served);
}

TEST_F(RequestFramingTest, ARefusedBodyIsNotWaitedFor) {
  // Each client announces a large body and sends none of it: the refusal comes and
  // the connection closes at once, without reading (or waiting for) the body.
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no such route", "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3A6cHc=\r\n", 404},
      {"no credentials", "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401},
      {"foreign host", "POST /set HTTP/1.1\r\nHost: evil.example\r\n", 403},
      {"too large", "POST /set HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3A6cHc=\r\n", 413},
  };
  for (const auto& k : cases) {
    IdleConnection connection(server_->port());
    const std::string length = k.status == 413 ? "99999999" : "1000000";
    ASSERT_TRUE(connection.send(k.request + "Content-Length: " + length + "\r\n\r\n" + std::string(1000, 'x')));
    bool closed = false;
    const std::string answer = connection.receive(3000, closed);  // a drained body took 5 s
    EXPECT_EQ(statusOf(answer), k.status) << k.name << "\n" << answer;
    EXPECT_TRUE(closed) << k.name << ": the connection stays open";
  }
  EXPECT_EQ(set_calls, 0);
}
