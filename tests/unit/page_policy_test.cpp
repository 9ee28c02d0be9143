/*
 * Checks how the media listener's address gets into the content security policy of the page.
 * media_origin reduces the listener base to a bare origin, and page_with_media_origin puts that
 * origin, or 'none', in place of the page's placeholder. Both return either a value or an error
 * text. The last test applies this to the real web/index.html and inspects the policy found there.
 */
#include "main/page_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tavrino::app {
namespace {

// An accepted base has the http scheme, a host, a port from 1 to 65535 without a leading zero, and
// a slash after the port. The result stops before that slash, so the path is left out of the
// policy.
TEST(PagePolicy, MediaOriginFromListenerBase) {
  const std::pair<std::string_view, std::string_view> good[] = {
      {"http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/", "http://127.0.0.1:40123"},
      {"http://127.0.0.1:1/t/", "http://127.0.0.1:1"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535"},
  };
  for (const auto& [base, origin] : good) {
    auto got = media_origin(base);
    ASSERT_TRUE(got) << base << ": " << got.error();
    EXPECT_EQ(*got, origin) << base;
  }
  // Anything that could not stand alone as one source in the policy is refused.
  const std::string_view bad[] = {
      "",
      "https://127.0.0.1:40123/t/",
      "tavrino-media://localhost/",
      "http://127.0.0.1/t/",
      "http://127.0.0.1:40123",
      "http://127.0.0.1:/t/",
      "http://:40123/t/",
      "http://127.0.0.1:0/t/",
      "http://127.0.0.1:065535/t/",
      "http://127.0.0.1:65536/t/",
      "http://127.0.0.1:4a/t/",
      "http://*:40123/t/",
      "http://127.0.0.1 data::40123/t/",
      "http://127.0.0.1;script-src:1/t/",
      "http://a'b:1/t/",
      "http://a\"b:1/t/",
  };
  // In a policy a space ends a source, a semicolon ends the directive, and a double quote would
  // close the content attribute. A * would stand for any host.
  for (auto base : bad) EXPECT_FALSE(media_origin(base)) << base;
}

TEST(PagePolicy, PlaceholderReplacedExactlyOnce) {
  // The text in the paragraph lacks the final underscore. It has to come through unchanged, which
  // shows that a near match is neither replaced nor counted.
  const std::string page =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; media-src "
      "__TAVRINO_MEDIA_ORIGIN__\"><p>__TAVRINO_MEDIA_ORIGIN_</p>";
  struct Case {
    std::optional<std::string> origin;
    std::string_view source;
  };
  // Without an origin the source becomes 'none', quotes included, since that is how a policy
  // spells the keyword that blocks all media.
  const Case cases[] = {{"http://127.0.0.1:40123", "http://127.0.0.1:40123"}, {std::nullopt, "'none'"}};
  for (const Case& c : cases) {
    auto got = page_with_media_origin(page, c.origin);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; media-src " +
                        std::string(c.source) + "\"><p>__TAVRINO_MEDIA_ORIGIN_</p>");
  }
}

TEST(PagePolicy, PageWithoutExactlyOnePlaceholderIsRefused) {
  // Served as it is, such a page would have no media rule the host filled in (or one left open).
  const std::string_view pages[] = {
      "",
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; media-src *\">",
      "<meta content=\"media-src __TAVRINO_MEDIA_ORIGIN_\">",
      "<meta content=\"media-src __TAVRINO_MEDIA_ORIGIN__ __TAVRINO_MEDIA_ORIGIN__\">",
  };
  for (auto page : pages) {
    // The count of placeholders matters whether or not there is an origin, so both forms have to
    // refuse.
    EXPECT_FALSE(page_with_media_origin(page, "http://127.0.0.1:1")) << page;
    EXPECT_FALSE(page_with_media_origin(page, std::nullopt)) << page;
  }
}

// The page compiled into the program carries the placeholder as the media rule of its policy.
TEST(PagePolicy, MainPageNamesThePlaceholderInItsPolicy) {
  // The page is read from the source tree through a path macro that the build has to define.
  std::ifstream in(std::string(TAVRINO_SOURCE_DIR) + "/web/index.html", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string page = text.str();
  // Success here proves that the placeholder occurs once, but not where. The policy is therefore
  // taken below from page, not from served, in which the placeholder has already been replaced.
  auto served = page_with_media_origin(page, "http://127.0.0.1:40123");
  ASSERT_TRUE(served) << served.error();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m,
                                std::regex("<meta\\s+http-equiv=\"Content-Security-Policy\"\\s+content=\"([^\"]*)\"",
                                           std::regex::icase)));
  const std::string policy = m[1].str();
  // The anchors on both sides require the placeholder to be the sole source of a media-src
  // directive; a further source next to it would fail the match.
  EXPECT_TRUE(std::regex_search(policy, std::regex("(^|;)\\s*media-src\\s+__TAVRINO_MEDIA_ORIGIN__\\s*(;|$)")))
      << policy;
  EXPECT_TRUE(std::regex_search(policy, std::regex("(^|;)\\s*default-src\\s+'none'\\s*(;|$)"))) << policy;
}

}  // namespace
}  // namespace tavrino::app
