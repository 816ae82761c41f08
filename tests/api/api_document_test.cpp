// /openapi.json: the API document served like every route, and an entry in it for every
// path the server answers (a route added to the route table without one fails here).

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "test_paths.hpp"

namespace vistar::test {
namespace {

namespace pt = boost::property_tree;

// The document's name for a route: the page's folder is one templated path.
std::string documentPath(const std::string& route) { return route == "/web/" ? "/web/{path}" : route; }

// The routes without an entry in `documented`.
std::vector<std::string> undocumentedRoutes(const std::vector<std::string>& routes,
                                            const std::set<std::string>& documented) {
  // Each route passes through documentPath before lookup, so "/web/" matches the "/web/{path}"
  // entry.
  std::vector<std::string> missing;
  for (const std::string& route : routes) {
    if (documented.count(documentPath(route)) == 0) missing.push_back(route);
  }
  return missing;
}

// The document's entries that name no route.
std::vector<std::string> staleEntries(const std::set<std::string>& documented, const std::vector<std::string>& routes) {
  // Routes are mapped the same way, so the templated entry counts as answered.
  std::set<std::string> answered;
  for (const std::string& route : routes) answered.insert(documentPath(route));
  std::vector<std::string> stale;
  // std::set iterates sorted, so stale entries come out in sorted order, as the expected vectors
  // list them.
  for (const std::string& path : documented) {
    if (answered.count(path) == 0) stale.push_back(path);
  }
  return stale;
}

// The keys of the document's "paths" object; a text that is not JSON fails the test.
std::set<std::string> documentedPaths(const std::string& document) {
  std::set<std::string> paths;
  pt::ptree tree;
  std::istringstream in(document);
  // read_json throws on malformed text; catching it records one failure and returns an empty set
  // instead of ending the test.
  try {
    pt::read_json(in, tree);
  } catch (const pt::json_parser_error& e) {
    ADD_FAILURE() << "the API document is not JSON: " << e.what();
    return paths;
  }
  // A missing "openapi" key reads as "" and fails this check.
  EXPECT_EQ(tree.get<std::string>("openapi", ""), "3.1.0");
  const auto entries = tree.get_child_optional("paths");
  EXPECT_TRUE(entries) << "the API document has no \"paths\"";
  if (entries) {
    for (const auto& entry : *entries) paths.insert(entry.first);
  }
  return paths;
}

std::string sourceDocument() {
  // Binary mode keeps the bytes as stored, so they can be compared exactly with the served body.
  std::ifstream in(sourcePath("server/web/openapi.json"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ApiDocumentCheck, FindsRoutesWithoutEntryAndEntriesWithoutRoute) {
  const std::set<std::string> documented = {"/", "/web/{path}", "/status", "/old/route"};
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    std::vector<std::string> missing;
    std::vector<std::string> stale;
  };
  const Case cases[] = {
      {"all documented", {"/", "/web/", "/status", "/old/route"}, {}, {}},
      {"a new route", {"/", "/web/", "/status", "/old/route", "/new/route"}, {"/new/route"}, {}},
      {"a removed route", {"/", "/web/", "/status"}, {}, {"/old/route"}},
      {"the page's folder by its prefix only", {"/", "/web/{path}", "/status", "/old/route"}, {}, {}},
      {"paths match whole", {"/", "/web/", "/status/", "/old/route"}, {"/status/"}, {"/status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(undocumentedRoutes(c.routes, documented), c.missing);
    EXPECT_EQ(staleEntries(documented, c.routes), c.stale);
  }
}

class ApiDocument : public ServerTest {};

TEST_F(ApiDocument, EveryRouteHasAnEntryAndEveryEntryARoute) {
  config_.streaming.enabled = true;  // /stream is a route only then
  startServer();
  const auto answer = client_->Get("/openapi.json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  // The served body must equal the source file byte for byte.
  EXPECT_EQ(answer->body, sourceDocument());

  const std::vector<std::string> routes = server_->routePaths();
  // Each of these must appear exactly once in the route table, neither absent nor twice.
  for (const char* route : {"/status", "/params/native/content", "/stream", "/metrics", "/web/", "/openapi.json"}) {
    EXPECT_EQ(std::count(routes.begin(), routes.end(), route), 1) << route;
  }
  const std::set<std::string> documented = documentedPaths(answer->body);
  EXPECT_EQ(undocumentedRoutes(routes, documented), std::vector<std::string>{})
      << "routes without an entry in server/web/openapi.json";
  EXPECT_EQ(staleEntries(documented, routes), std::vector<std::string>{})
      << "entries of server/web/openapi.json that the server does not answer";
}

TEST_F(ApiDocument, IsGuardedLikeEveryRoute) {
  config_.http_server.basic_auth = "op:pw";
  startServer();
  struct Case {
    const char* name;
    httplib::Headers headers;
    bool credentials;
    int status;
  };
  const Case cases[] = {
      {"no credentials", {}, false, 401},
      {"credentials", {}, true, 200},
      {"a foreign page", {{"Origin", "http://elsewhere.example"}}, true, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client per case, so credentials set in one case do not carry over to the next.
    httplib::Client client("127.0.0.1", server_->httpPort());
    if (c.credentials) client.set_basic_auth("op", "pw");
    const auto answer = client.Get("/openapi.json", c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
  }
}

}  // namespace
}  // namespace vistar::test
