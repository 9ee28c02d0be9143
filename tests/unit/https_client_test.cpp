/*
 * Checks how an HTTPS URL is split, then runs the client's whole-answer and streaming calls
 * against a local HTTPS server. One server with a fixed table of paths is started for the suite,
 * and each path produces one kind of answer: complete, redirected, cut short, stalled or slow.
 * Tests build a request for a path, adjust its time limits, certificate file, cancel flag,
 * redirect check or error texts, and pass it on. The streaming helper gathers the head, the body
 * and the result, so a test can also see what arrived before a failure. The server must be running
 * before a request is built, because its URL and certificate file come from it.
 */
#include "util/https_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/scoped_env.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::util {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::TestHttpsServer;

TEST(ParseHttpsUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    std::expected<HttpsUrl, std::string> expected;
  };
  // The port defaults to 443 and the path to "/", even when only a query follows the host. The
  // fragment is dropped, IPv6 brackets are removed and the host keeps its letter case. The scheme
  // is matched exactly, so capitals or a leading space fail. A port has to be digits throughout
  // and lie within 1 to 65535; a colon with nothing after it is an error, not the default.
  const Case cases[] = {
      {"https://example.com", HttpsUrl{"example.com", 443, "/"}},
      {"https://Example.com:8443/a/b?x=1#top", HttpsUrl{"Example.com", 8443, "/a/b?x=1"}},
      {"https://h?q=1", HttpsUrl{"h", 443, "/?q=1"}},
      {"https://[::1]:9/x", HttpsUrl{"::1", 9, "/x"}},
      {"https://h:65535", HttpsUrl{"h", 65535, "/"}},
      {"http://h/", std::unexpected("Only HTTPS URLs supported: http://h/")},
      {"HTTPS://h/", std::unexpected("Only HTTPS URLs supported: HTTPS://h/")},
      {" https://h/", std::unexpected("Only HTTPS URLs supported:  https://h/")},
      {"", std::unexpected("Only HTTPS URLs supported: ")},
      {"https://", std::unexpected("Empty HTTPS host")},
      {"https:///path", std::unexpected("Empty HTTPS host")},
      {"https://:443/", std::unexpected("Empty HTTPS host")},
      {"https://h:0/", std::unexpected("Invalid port: 0")},
      {"https://h:65536/", std::unexpected("Invalid port: 65536")},
      {"https://h:8o/", std::unexpected("Invalid port: 8o")},
      {"https://h:/", std::unexpected("Invalid port: ")},
      {"https://h:-1/", std::unexpected("Invalid port: -1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_https_url(c.url), c.expected);
  }
}

// Success maps to an empty string, so a table can expect "" for a call that must not fail.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

// The letters a to w repeat every 23 bytes, a length that does not divide the usual block sizes.
// Losing a block of 65,536 bytes would shift the rest by 9 letters, so a dropped, repeated or
// swapped block shows up in a plain comparison.
std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// At 307,200 bytes this cannot arrive in fewer than five blocks of at most 65,536.
const std::string k_big = pattern_bytes(300 * 1024);

// One server for the suite: certificate generation and the python start-up are not free.
class HttpsClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // "/twice" has a relative Location that leads to "/moved" and from there to "/ok", which makes
    // two hops. "/cut" declares 614,400 bytes but has a body of half that.
    auto started = TestHttpsServer::start({
        {"/ok", HttpResponse{200, "hello", {}}},
        {"/empty", HttpResponse{200, "", {}}},
        {"/missing", HttpResponse{404, "gone", {}}},
        {"/moved", HttpResponse{302, "", {{"Location", "/ok"}}}},
        {"/to-plain", HttpResponse{302, "", {{"Location", "http://127.0.0.1:1/ok"}}}},
        {"/to-elsewhere", HttpResponse{307, "", {{"Location", "https://localhost:1/ok"}}}},
        {"/twice", HttpResponse{301, "", {{"Location", "moved"}}}},
        {"/big", HttpResponse{200, k_big, {}}},
        {"/big-no-length", HttpResponse{.status = 200, .body = k_big, .omit_content_length = true}},
        {"/cut", HttpResponse{.status = 200, .body = k_big, .declared_length = k_big.size() * 2}},
        {"/stall-body", HttpResponse{.status = 200, .body = k_big, .stall_after = 1000}},
        {"/stall-head", HttpResponse{.status = 200, .body = k_big, .stall_after = 0}},
        {"/trickle",
         HttpResponse{.status = 200, .body = pattern_bytes(8000), .chunk_bytes = 1000, .chunk_pause_ms = 300}},
    });
    // A failed start is stored instead of asserted, and SetUp then shows its text in each test.
    if (started)
      server_ = std::move(*started);
    else
      start_error_ = started.error();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
  // without checking it. The loopback names go into both spellings of the no-proxy variable, as
  // programs differ in which one they read.
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << start_error_;
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
  }

  // Only the last of the four time limits is adjustable, because the stall tests need it short.
  // The server's own certificate file goes along, without which the connection is refused.
  static HttpsRequest request(const std::string& path, std::chrono::milliseconds receive = 10s) {
    return HttpsRequest{server_->url(path), "Tavrino-Test/1.0", {2s, 5s, 5s, receive}, server_->ca_file(), nullptr};
  }

  // head_seen stays empty if the head handler never ran, which tells a failure before the answer
  // from one during the body.
  struct Streamed {
    std::expected<HttpsHead, std::string> result;
    std::optional<HttpsHead> head_seen;
    std::string body;
    std::size_t largest_block = 0;
  };
  // Both handlers accept what they are given, so an error in `result` comes from the client or
  // from the redirect check. The head handler also verifies that it runs once and before the body.
  // `after_block` runs once the block has been stored, which lets a test act between two reads.
  static Streamed stream(const HttpsRequest& r, const std::function<void()>& after_block = {}) {
    Streamed s;
    s.result = https_get_stream(
        r,
        [&](const HttpsHead& h) -> std::expected<void, std::string> {
          EXPECT_FALSE(s.head_seen) << "head reported twice";
          EXPECT_TRUE(s.body.empty()) << "head after body bytes";
          s.head_seen = h;
          return {};
        },
        [&](std::span<const char> block) -> std::expected<void, std::string> {
          s.body.append(block.data(), block.size());
          s.largest_block = std::max(s.largest_block, block.size());
          if (after_block) after_block();
          return {};
        });
    return s;
  }

  static inline std::unique_ptr<TestHttpsServer> server_;
  static inline std::string start_error_;
  test::ScopedEnv env_;
};

TEST_F(HttpsClient, ReadsWholeAnswersWithinTheCap) {
  struct Case {
    const char* path;
    std::size_t cap;
    long status;
    std::string body;
    const char* error;
  };
  // The cap is inclusive: the five bytes of "hello" pass at 5 and fail at 4. Rows with an error
  // are compared by its text alone, so their status and body are fillers.
  const Case cases[] = {
      {"/ok", 100, 200, "hello", nullptr},
      {"/ok", 5, 200, "hello", nullptr},
      {"/ok", 4, 0, "", "Response exceeded max limit"},
      {"/empty", 10, 200, "", nullptr},
      {"/missing", 100, 404, "gone", nullptr},  // the status is the caller's to judge
      {"/moved", 100, 200, "hello", nullptr},   // redirects are followed
      {"/big-no-length", k_big.size() - 1, 0, "", "Response exceeded max limit"},  // counted as it comes
      {"/big-no-length", k_big.size(), 200, k_big, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    auto r = https_get(request(c.path), c.cap);
    if (c.error) {
      EXPECT_EQ(error_of(r), c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, c.body);
    }
  }
}

TEST_F(HttpsClient, StreamsWithTheHeadFirst) {
  struct Case {
    const char* path;
    std::optional<std::uint64_t> length;
  };
  // A declared length of 0 must stay distinct from no declared length, which is nullopt.
  const Case cases[] = {{"/big", k_big.size()}, {"/big-no-length", std::nullopt}, {"/empty", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = stream(request(c.path));
    ASSERT_TRUE(s.result.has_value()) << s.result.error();
    ASSERT_TRUE(s.head_seen);
    EXPECT_EQ(s.head_seen->status, 200);
    EXPECT_EQ(s.head_seen->content_length, c.length);
    EXPECT_EQ(s.body, std::string(c.path) == "/empty" ? "" : k_big);
    EXPECT_LE(s.largest_block, 65536u);
  }
}

TEST_F(HttpsClient, NamesEachFailure) {
  struct Case {
    HttpsRequest request;
    std::string error;
  };
  HttpsRequest untrusted = request("/ok");
  untrusted.extra_ca_file.clear();  // the system's authorities do not know the test one
  // A certificate that is not trusted and a closed port share one text. A silent server is worded
  // by how far the answer got: before the head it is a failed receive, after it a lost connection,
  // the same as for a body cut short. The stall rows use 1 s so that they end quickly.
  const Case cases[] = {
      {untrusted, "Cannot connect to 127.0.0.1"},
      {HttpsRequest{"https://127.0.0.1:1/", "ua", {1s, 1s, 1s, 1s}, server_->ca_file(), nullptr},
       "Cannot connect to 127.0.0.1"},
      {request("/cut"), "Connection lost while downloading"},
      {request("/to-plain"), "Only HTTPS URLs supported: http://127.0.0.1:1/ok"},
      {request("/stall-body", 1s), "Connection lost while downloading"},
      {request("/stall-head", 1s), "Failed receiving download response"},
      {HttpsRequest{"ftp://127.0.0.1/", "ua", {}, "", nullptr}, "Only HTTPS URLs supported: ftp://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    EXPECT_EQ(error_of(stream(c.request).result), c.error);
  }
}

TEST_F(HttpsClient, RedirectsPassTheCallersCheckFirst) {
  // Only the test server's own address is let through; every target seen is recorded.
  const std::string own = server_->url("/");
  struct Case {
    const char* path;
    std::vector<std::string> seen;
    std::string body;
    std::string error;
  };
  // The check receives absolute URLs, even for the relative Location behind "/twice". Its refusal
  // becomes the result's error word for word. For "/to-plain" that text appears instead of the
  // HTTPS-only one, so the check runs before the scheme is judged.
  const Case cases[] = {
      {"/ok", {}, "hello", ""},
      {"/moved", {server_->url("/ok")}, "hello", ""},
      {"/twice", {server_->url("/moved"), server_->url("/ok")}, "hello", ""},
      {"/to-elsewhere", {"https://localhost:1/ok"}, "", "refused https://localhost:1/ok"},
      {"/to-plain", {"http://127.0.0.1:1/ok"}, "", "refused http://127.0.0.1:1/ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> seen;
    HttpsRequest r = request(c.path);
    r.check_redirect = [&](const std::string& target) -> std::expected<void, std::string> {
      seen.push_back(target);
      if (!target.starts_with(own)) return std::unexpected("refused " + target);
      return {};
    };
    auto s = stream(r);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(error_of(s.result), c.error);
    EXPECT_EQ(s.body, c.body);
  }
}

TEST_F(HttpsClient, WordsFailuresWithTheCallersTexts) {
  HttpsErrorTexts texts;
  // This one is a prefix to which the host is added, hence the trailing space; the other two are
  // complete messages.
  texts.cannot_connect = "No way to ";
  texts.no_answer = "No answer";
  texts.connection_lost = "Lost";
  struct Case {
    HttpsRequest request;
    std::string error;
  };
  Case cases[] = {
      {HttpsRequest{"https://127.0.0.1:1/", "ua", {1s, 1s, 1s, 1s}, server_->ca_file(), nullptr}, "No way to 127.0.0.1"},
      {request("/stall-head", 1s), "No answer"},
      {request("/stall-body", 1s), "Lost"},
      {request("/cut"), "Lost"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    c.request.texts = texts;
    EXPECT_EQ(error_of(stream(c.request).result), c.error);
  }
}

TEST_F(HttpsClient, ASlowButSteadyAnswerIsNotCut) {
  // Eight pauses of 300 ms outlast the 2 s silence limit in all, never one at a time.
  auto s = stream(request("/trickle", 2s));
  ASSERT_TRUE(s.result.has_value()) << s.result.error();
  EXPECT_EQ(s.body, pattern_bytes(8000));
}

TEST_F(HttpsClient, CancelStopsAtTheNextReadOrWhileWaiting) {
  // "/big" has more data to read after the flag is set. "/stall-body" goes quiet, so there the
  // flag must be noticed during the wait, before the 10 s limit ends it with a different text.
  for (const char* path : {"/big", "/stall-body"}) {
    SCOPED_TRACE(path);
    std::atomic<bool> cancel = false;
    HttpsRequest r = request(path);
    r.cancel = &cancel;
    std::size_t blocks_after_cancel = 0;
    // The first block sets the flag and a second would be counted, so one block at most may be
    // delivered.
    auto s = stream(r, [&] {
      if (cancel) ++blocks_after_cancel;
      cancel = true;
    });
    EXPECT_EQ(error_of(s.result), "Download cancelled");
    EXPECT_EQ(blocks_after_cancel, 0u);
    EXPECT_LT(s.body.size(), k_big.size());
  }
}

TEST_F(HttpsClient, AnErrorFromTheHandlerEndsTheTransfer) {
  std::size_t blocks = 0;
  // Calls the client directly, since the stream() helper's own handlers never fail. The handler's
  // text must come back unchanged, and the handler must not be called again after its error.
  auto result = https_get_stream(
      request("/big"), [](const HttpsHead&) -> std::expected<void, std::string> { return {}; },
      [&](std::span<const char>) -> std::expected<void, std::string> {
        ++blocks;
        return std::unexpected(std::string("Write failed: disk full"));
      });
  EXPECT_EQ(error_of(result), "Write failed: disk full");
  EXPECT_EQ(blocks, 1u);
}

TEST_F(HttpsClient, SendsAGetWithTheCallersUserAgent) {
  ASSERT_TRUE(https_get(request("/ok?probe=ua"), 100).has_value());
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // The server is shared by the suite and may hold requests from earlier tests, so the last entry
  // is the one to examine.
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, "/ok?probe=ua");
  EXPECT_EQ(requests.back().headers.at("User-Agent"), "Tavrino-Test/1.0");
}

}  // namespace
}  // namespace tavrino::util
