/*
 * Reduces a listener's base address to its origin and writes an origin into a page's placeholder.
 * Checking happens only in media_origin; page_with_media_origin inserts its argument unchanged, so
 * pass it a result of the former.
 */
#include "main/page_policy.hpp"

#include <algorithm>
#include <cctype>

namespace tavrino::app {

namespace {

bool is_host_char(char c) {
  // isalnum is undefined for negative values, hence the cast for bytes above 0x7f.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::string, std::string> media_origin(std::string_view base_url) {
  constexpr std::string_view scheme = "http://";
  if (!base_url.starts_with(scheme)) return std::unexpected("media base is not an http address: " + std::string(base_url));
  const std::string_view rest = base_url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos)
    return std::unexpected("media base has no path: " + std::string(base_url));
  const std::string_view authority = rest.substr(0, slash);
  // Splits at the last colon; in "a:1:80" the host becomes "a:1", which the character check
  // refuses.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("media base has no port: " + std::string(base_url));
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = authority.substr(colon + 1);
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char))
    return std::unexpected("media base has an unusable host: " + std::string(base_url));
  // The length and digit checks must precede stoi, which throws on non-numeric or oversized text.
  // 65535 passes, 65536 doesn't, and the leading-zero rule also excludes port 0.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit) || port.front() == '0' ||
      std::stoi(std::string(port)) > 65535)
    return std::unexpected("media base has an unusable port: " + std::string(base_url));
  return std::string(scheme) + std::string(authority);
}

std::expected<std::string, std::string> page_with_media_origin(std::string_view page,
                                                               const std::optional<std::string>& origin) {
  const std::size_t at = page.find(kMediaOriginToken);
  if (at == std::string_view::npos) return std::unexpected(std::string("the page has no media origin placeholder"));
  // The second search starts just past the first match, so it finds only a further placeholder.
  if (page.find(kMediaOriginToken, at + kMediaOriginToken.size()) != std::string_view::npos)
    return std::unexpected(std::string("the page has more than one media origin placeholder"));
  const std::string_view source = origin ? std::string_view(*origin) : kNoMediaSource;
  std::string out;
  out.reserve(page.size() - kMediaOriginToken.size() + source.size());
  out.append(page.substr(0, at)).append(source).append(page.substr(at + kMediaOriginToken.size()));
  return out;
}

}  // namespace tavrino::app
