/*
 * Exercises HttpClient against one local HttpTestServer with three listeners: plain HTTP, HTTPS
 * with a certificate from a test authority, and HTTPS with a certificate for another name. A
 * global environment calls global_init once and exempts loopback from proxies before any test
 * runs; the fixture starts the test PKI and server on first use and keeps them for the rest of the
 * program. Each test routes paths under its own name, sets the answer through JSON route options,
 * makes requests, and then reads the server's log for that path to check what arrived, such as the
 * user agent and the connection id.
 */
#include "http/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/http_test_server.hpp"

namespace qvl::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class HttpProcess : public ::testing::Environment {
 public:
  // global_init must succeed before any client is made; setenv with overwrite 1 replaces any
  // NO_PROXY inherited from the environment.
  void SetUp() override {
    ASSERT_TRUE(global_init().ok());
    // Loopback requests must never go through a proxy of the machine running the tests.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
};
// Registering during static initialisation makes gtest run SetUp before any suite; gtest owns the
// environment object.
const auto* const http_process = ::testing::AddGlobalTestEnvironment(new HttpProcess);

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the kernel choose a free port; getsockname reads it back, and closing
  // the socket leaves that port with no listener.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Started once per test program and shared by its suites; ends with the program.
  static void SetUpTestSuite() {
    // Later suites find the server already running and reuse it.
    if (server_) return;
    // The PKI must exist first, because the secure listeners are given its certificate and key
    // files.
    pki_ = std::make_unique<qvl::testing::TestPki>();
    server_ = std::make_unique<qvl::testing::HttpTestServer>(
        std::vector<qvl::testing::HttpTestServer::Listener>{
            {"plain", "http", "", ""},
            {"secure", "https", pki_->server_cert, pki_->server_key},
            {"wrong_name", "https", pki_->other_cert, pki_->other_key},
        });
  }

  // Base settings; extra_ca_file names the test authority so the secure listener validates, and
  // tests copy these and change single fields.
  static ClientSettings settings() {
    ClientSettings s;
    s.user_agent = "QVLLauncher/0.1.2";
    // Generous: these only run out when a test means them to, and a loaded machine is slow.
    s.connect_timeout = 10s;
    s.total_timeout = 20s;
    s.extra_ca_file = pki_->ca_cert;
    return s;
  }
  // Builds a client from settings(), or from a changed copy; a creation failure is reported with
  // its message.
  static HttpClient client(ClientSettings s = settings()) {
    auto made = HttpClient::create(std::move(s));
    EXPECT_TRUE(made.ok()) << made.error();
    return std::move(made).value();
  }
  // A path of its own for every test, so that logs and routes never mix.
  static std::string path(const std::string& leaf) {
    // Uses the running test's name, e.g. /NoAnswerIsAnError/hang, so each test has its own request
    // log.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "/" + std::string(info->name()) + "/" + leaf;
  }

  // inline static members live for the whole program; nothing resets them between suites.
  static inline std::unique_ptr<qvl::testing::TestPki> pki_;
  static inline std::unique_ptr<qvl::testing::HttpTestServer> server_;
};

// The same route serves both listeners, so its log holds two requests, each of which must carry
// the configured user agent.
TEST_F(HttpClientTest, ReturnsStatusAndWholeBodyAndSendsTheUserAgent) {
  const auto p = path("doc");
  server_->route(p, {{"status", 200}, {"body", "{\"online\":true}"}});
  for (const auto* listener : {"plain", "secure"}) {
    auto response = client().get(server_->url(listener, p));
    ASSERT_TRUE(response.ok()) << listener << ": " << response.error();
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->body.ok());
    EXPECT_EQ(*response->body, "{\"online\":true}");
  }
  const auto seen = server_->requests(p);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) EXPECT_EQ(request.at("user_agent"), "QVLLauncher/0.1.2");
}

// Answers outside 2xx are not errors: get succeeds with the status and body. The target route's
// empty log shows redirects are not followed. Among these cases only 204 reports success(), and it
// carries an empty body.
TEST_F(HttpClientTest, AnswersOutsideSuccessAndRedirectsComeBackUnchanged) {
  struct Case {
    int status;
    nlohmann::json headers;
  };
  const Case cases[] = {
      {404, nlohmann::json::object()},       {500, nlohmann::json::object()},
      {301, {{"Location", path("target")}}}, {302, {{"Location", path("target")}}},
      {204, nlohmann::json::object()},
  };
  server_->route(path("target"), {{"status", 200}, {"body", "followed"}});
  auto c = client();
  for (const auto& test : cases) {
    const auto p = path(std::to_string(test.status));
    const std::string body = test.status == 204 ? "" : "answer " + std::to_string(test.status);
    server_->route(p, {{"status", test.status}, {"body", body}, {"headers", test.headers}});
    auto response = c.get(server_->url("plain", p));
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, test.status);
    EXPECT_EQ(response->success(), test.status == 204);
    ASSERT_TRUE(response->body.ok());
    EXPECT_EQ(*response->body, body);
  }
  EXPECT_TRUE(server_->requests(path("target")).empty()) << "a redirect was followed";
}

// Short time-outs make hang fail fast. Every way of getting no answer must be an error with text:
// a hanging or closing server, a closed port, a scheme other than http or https, and an unparsable
// URL.
TEST_F(HttpClientTest, NoAnswerIsAnError) {
  auto s = settings();
  s.connect_timeout = 200ms;
  s.total_timeout = 300ms;
  auto c = client(s);
  server_->route(path("hang"), {{"mode", "hang"}});
  server_->route(path("close"), {{"mode", "close"}});
  const std::string urls[] = {
      server_->url("plain", path("hang")),
      server_->url("secure", path("hang")),
      server_->url("plain", path("close")),
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/x",
      "ftp://127.0.0.1:" + std::to_string(server_->port("plain")) + "/x",
      "file:///etc/hostname",
      "not a url",
  };
  for (const auto& url : urls) {
    auto response = c.get(url);
    EXPECT_FALSE(response.ok()) << url;
    // error() is read only from a failed result.
    if (!response.ok()) {
      EXPECT_FALSE(response.error().empty());
    }
  }
}

// A response whose headers arrive is ok(); whether its body was read in full is the separate body
// result. Each row names its client: quick has an 8 s total time-out that the stalled body runs
// into, c keeps the 20 s default.
TEST_F(HttpClientTest, BodyThatCannotBeReadCompletelyIsAFailedBodyRead) {
  auto s = settings();
  s.max_body_bytes = 64 * 1024;
  auto c = client(s);
  // The total time-out covers the body: a stalled body ends the request after it.
  s.total_timeout = 8s;  // generous: a busy machine may take seconds to start a TLS answer
  auto quick = client(s);
  struct Case {
    std::string leaf;
    nlohmann::json route;
    bool readable;
    const HttpClient* with;
  };
  // Limit boundary: exactly 65536 bytes read, 65537 do not; a chunked body of 1 MiB is cut by the
  // same limit with no length announced, while 40000 chunked bytes read fine.
  const Case cases[] = {
      {"stall", {{"mode", "stall_body"}, {"body", std::string(1000, 'a')}}, false, &quick},
      {"truncate", {{"mode", "truncate"}, {"body", "{\"online\":"}}, false, &c},
      {"at_limit", {{"body_size", 64 * 1024}}, true, &c},
      {"over_limit", {{"body_size", 64 * 1024 + 1}}, false, &c},
      {"over_limit_chunked", {{"mode", "chunked"}, {"body_size", 1024 * 1024}}, false, &c},
      {"chunked", {{"mode", "chunked"}, {"body_size", 40000}}, true, &c},
  };
  for (const auto& test : cases) {
    auto route = test.route;
    route["status"] = 200;
    server_->route(path(test.leaf), route);
    for (const auto* listener : {"plain", "secure"}) {
      auto response = test.with->get(server_->url(listener, path(test.leaf)));
      ASSERT_TRUE(response.ok()) << test.leaf << " " << listener << ": " << response.error();
      EXPECT_EQ(response->status, 200) << test.leaf;
      EXPECT_EQ(response->body.ok(), test.readable) << test.leaf << " " << listener;
    }
  }
  // The connection that went over the limit is dropped; the client goes on working.
  server_->route(path("after"), {{"body", "ok"}});
  auto after = c.get(server_->url("plain", path("after")));
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after->body, "ok");
}

// With max_body_bytes 10 an 11-byte body fails, and the error text names the limit as "10 bytes".
TEST_F(HttpClientTest, OversizedBodyNamesTheLimit) {
  auto s = settings();
  s.max_body_bytes = 10;
  auto c = client(s);
  server_->route(path("big"), {{"body", "0123456789A"}});
  auto response = c.get(server_->url("plain", path("big")));
  ASSERT_TRUE(response.ok());
  ASSERT_FALSE(response->body.ok());
  EXPECT_THAT(response->body.error(), HasSubstr("10 bytes"));
}

// Trust and host name are both checked: without the test authority the secure listener is refused,
// and the wrong_name certificate fails even with it.
TEST_F(HttpClientTest, CertificatesAreCheckedFully) {
  server_->route(path("tls"), {{"body", "secret"}});
  auto without_test_ca = settings();
  without_test_ca.extra_ca_file.clear();
  EXPECT_FALSE(client(without_test_ca).get(server_->url("secure", path("tls"))).ok())
      << "a certificate from an authority the system does not trust was accepted";
  EXPECT_FALSE(client().get(server_->url("wrong_name", path("tls"))).ok())
      << "a certificate for another host name was accepted";
  auto trusted = client().get(server_->url("secure", path("tls")));
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(*trusted->body, "secret");
  // Only the trusted request got as far as a request line.
  EXPECT_EQ(server_->requests(path("tls")).size(), 1u);
}

// Creation fails when extra_ca_file is missing or holds no certificate, and the error names the
// file.
TEST_F(HttpClientTest, ExtraCaFileMustHoldCertificates) {
  qvl::testing::TempDir dir;
  const auto empty = (dir.path() / "empty.pem").string();
  std::ofstream(empty) << "no certificate here\n";
  for (const auto& file : {(dir.path() / "missing.pem").string(), empty}) {
    auto s = settings();
    s.extra_ca_file = file;
    auto made = HttpClient::create(s);
    ASSERT_FALSE(made.ok()) << file;
    EXPECT_THAT(made.error(), HasSubstr(file));
  }
}

TEST_F(HttpClientTest, UserAgentMustBeAValidHeaderValue) {
  // Refused: CR or LF anywhere, NUL (kept by the explicit length 12), DEL, other control bytes
  // such as ESC, a leading blank and a trailing tab. Blanks and a tab inside the value are
  // accepted and sent unchanged.
  const std::string refused[] = {
      "QVLLauncher/0.1.2\r\nX-Injected: 1",
      "QVLLauncher/0.1.2\n",
      "QVLLauncher\r0.1.2",
      std::string("QVL\0Launcher", 12),
      "QVL\x7fLauncher",
      "QVL\x1b[31m",
      " QVLLauncher/0.1.2",
      "QVLLauncher/0.1.2\t",
  };
  for (const auto& agent : refused) {
    auto s = settings();
    s.user_agent = agent;
    auto made = HttpClient::create(s);
    ASSERT_FALSE(made.ok()) << ::testing::PrintToString(agent);
    EXPECT_THAT(made.error(), HasSubstr("user agent"));
  }
  auto s = settings();
  s.user_agent = "QVL Launcher\t(test)";
  auto made = HttpClient::create(s);
  ASSERT_TRUE(made.ok()) << made.error();
  server_->route(path("agent"), {{"body", ""}});
  ASSERT_TRUE(made->get(server_->url("plain", path("agent"))).ok());
  EXPECT_EQ(server_->requests(path("agent")).at(0).at("user_agent"), "QVL Launcher\t(test)");
}

// Two calls on one client to the same listener must arrive on the same server connection id, for
// plain and TLS alike.
TEST_F(HttpClientTest, KeepsConnectionsBetweenCalls) {
  auto c = client();
  server_->route(path("a"), {{"body", "1"}});
  for (const auto* listener : {"plain", "secure"}) {
    ASSERT_TRUE(c.get(server_->url(listener, path("a"))).ok());
    ASSERT_TRUE(c.get(server_->url(listener, path("a"))).ok());
  }
  const auto seen = server_->requests(path("a"));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].at("connection"), seen[1].at("connection")) << "plain connection not kept";
  EXPECT_EQ(seen[2].at("connection"), seen[3].at("connection")) << "TLS connection not kept";
}

// Eight threads share one const client, choosing the listener by thread parity, each making four
// calls to a route delayed 50 ms; all 32 must succeed, and more than one connection id in the log
// shows calls ran side by side.
TEST_F(HttpClientTest, ServesSeveralThreadsAtOnce) {
  const auto c = client();
  server_->route(path("slow"), {{"body", "slow answer"}, {"delay_ms", 50}});
  constexpr int threads = 8, calls = 4;
  std::vector<std::thread> workers;
  std::vector<int> good(threads, 0);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        auto response = c.get(server_->url(t % 2 ? "secure" : "plain", path("slow")));
        if (response.ok() && response->status == 200 && response->body.ok() &&
            *response->body == "slow answer") {
          ++good[t];
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(good[t], calls) << "thread " << t;
  std::set<int> connections;
  for (const auto& request : server_->requests(path("slow"))) {
    connections.insert(request.at("connection").get<int>());
  }
  EXPECT_GT(connections.size(), 1u) << "calls were serialised on one connection";
}

}  // namespace
}  // namespace qvl::http
