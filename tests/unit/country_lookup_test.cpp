#include "config/country_lookup.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/desktop_session.hpp"
#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"
#include "support/test_https_server.hpp"

namespace tavrino::config {
namespace {

using test::HttpResponse;
using test::TestHttpsServer;

// 600 bytes in all, the country given before the cut at 512.
std::string long_body(bool complete_within_cap) {
  std::string body = R"({"country":"de")";
  if (complete_within_cap) return body + "}" + std::string(600 - body.size() - 1, ' ');
  body += R"(,"pad":")";
  return body + std::string(600 - body.size() - 2, 'x') + "\"}";
}

TEST(CountryFromBody, TakesATwoLetterCountry) {
  struct Case {
    std::string body;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"country":" us "})", "US"},
      {R"( {"ip":"1.2.3.4","country":"VN"} )", "VN"},
      {long_body(true), "DE"},
      {long_body(false), std::nullopt},  // cut at 512 bytes: no longer a JSON value
      {R"({"ip":"1.2.3.4"})", std::nullopt},
      {R"({"country":"USA"})", std::nullopt},
      {R"({"country":" "})", std::nullopt},
      {R"({"country":12})", std::nullopt},
      {R"(["country","US"])", std::nullopt},
      {R"({"country":"US"} trailing)", std::nullopt},
      {R"({"country":"US","country":"VN"})", std::nullopt},
      {"<html>Too many requests</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    EXPECT_EQ(country_from_body(c.body), c.expected);
  }
}

// One server for the suite: certificate generation and the python start-up are not free.
class CountryLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = TestHttpsServer::start({
        {"/", HttpResponse{200, R"({"country":" us "})", {{"Content-Type", "application/json"}}}},
        {"/not-found", HttpResponse{404, R"({"country":"US"})", {}}},
        {"/error", HttpResponse{500, R"({"country":"US"})", {}}},
        {"/long-cut", HttpResponse{200, long_body(false), {}}},
        {"/long-padded", HttpResponse{200, long_body(true), {}}},
        {"/empty", HttpResponse{200, "", {}}},
        {"/moved", HttpResponse{302, R"({"country":"US"})", {{"Location", "/"}}}},
    });
    if (started)
      server_ = std::move(*started);
    else
      start_error_ = started.error();
  }
  static void TearDownTestSuite() { server_.reset(); }  // stops the server process
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << start_error_;
    env_.set("no_proxy", "127.0.0.1,localhost");
    env_.set("NO_PROXY", "127.0.0.1,localhost");
  }

  static inline std::unique_ptr<TestHttpsServer> server_;
  static inline std::string start_error_;
  test::ScopedEnv env_;
};

TEST_F(CountryLookup, AnswersFromTheTrustedServer) {
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/", "US"},
      {"/not-found", std::nullopt},
      {"/error", std::nullopt},
      {"/moved", std::nullopt},
      {"/long-cut", std::nullopt},
      {"/long-padded", "DE"},  // stopping at the cap is not a failure
      {"/empty", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lookup_country(Endpoint{server_->url(c.path), server_->ca_file()}), c.expected);
  }
}

TEST_F(CountryLookup, AStopRequestAbortsTheLookup) {
  std::stop_source stop;
  EXPECT_EQ(lookup_country(Endpoint{server_->url("/"), server_->ca_file()}, stop.get_token()), "US");
  stop.request_stop();
  EXPECT_EQ(lookup_country(Endpoint{server_->url("/"), server_->ca_file()}, stop.get_token()), std::nullopt);
}

TEST_F(CountryLookup, SendsAPlainGetWithTheUserAgent) {
  ASSERT_EQ(lookup_country(Endpoint{server_->url("/?probe=ua"), server_->ca_file()}), "US");
  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  const auto& last = requests.back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.path, "/?probe=ua");
  EXPECT_EQ(last.headers.at("User-Agent"), "Tavrino/3.0");
}

TEST_F(CountryLookup, FailsWithoutTrustOrServer) {
  // The system's authorities do not know the test authority.
  EXPECT_EQ(lookup_country(Endpoint{server_->url("/"), ""}), std::nullopt);
  // Nothing listens on port 1.
  EXPECT_EQ(lookup_country(Endpoint{"https://127.0.0.1:1/", server_->ca_file()}), std::nullopt);
}

TEST_F(CountryLookup, PlainHttpIsNeverUsed) {
  // A plain HTTP server that would answer with a good country.
  test::TempDir dir;
  test::write_text_file(dir.path() / "index.html", R"({"country":"US"})");
  const auto port_file = dir.path() / "port";
  test::ChildProcess server(
      {"python3", "-c",
       "import http.server,sys,os\n"
       "os.chdir(sys.argv[1])\n"
       "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),http.server.SimpleHTTPRequestHandler)\n"
       "open(sys.argv[2]+'.tmp','w').write(str(s.server_address[1]))\n"
       "os.rename(sys.argv[2]+'.tmp',sys.argv[2])\n"
       "s.serve_forever()\n",
       dir.path().string(), port_file.string()});
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(port_file); }, std::chrono::seconds(10)));
  const std::string url = "http://127.0.0.1:" + test::read_text_file(port_file).value_or("0") + "/";
  ASSERT_EQ(test::run_output({"curl", "-s", url}).value_or(""), R"({"country":"US"})");  // it does answer
  EXPECT_EQ(lookup_country(Endpoint{url, ""}), std::nullopt);
}

TEST_F(CountryLookup, DefaultEndpointFollowsTheTestEnvironment) {
#ifndef TAVRINO_TEST_BUILD
  GTEST_SKIP() << "release build: the country service is fixed";
#else
  env_.set("TAVRINO_TEST_COUNTRY_URL", server_->url("/"));
  env_.set("TAVRINO_TEST_CA_FILE", server_->ca_file());
  EXPECT_EQ(lookup_country(), "US");
#endif
}

}  // namespace
}  // namespace tavrino::config
