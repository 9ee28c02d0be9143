#pragma once
// The main page's content-security policy names the media listener's origin, which is only known
// at run time: the embedded page carries a placeholder in its policy and the host writes the
// exact origin in its place once, when it builds the page it serves.
//
// Pure text work, any thread. A page that does not carry the placeholder exactly once is refused
// rather than served with a policy nobody filled in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tavrino::app {

inline constexpr std::string_view kMediaOriginToken = "__TAVRINO_MEDIA_ORIGIN__";
// What the policy allows for media when there is no listener.
inline constexpr std::string_view kNoMediaSource = "'none'";

// "http://HOST:PORT" of a listener base address such as "http://127.0.0.1:PORT/TOKEN/". Only
// plain http with a host of letters, digits, '.' and '-' and a decimal port is accepted, so the
// result can stand in a policy (no spaces, quotes, ';' or wildcards).
std::expected<std::string, std::string> media_origin(std::string_view base_url);

// The page with the placeholder replaced by `origin`, or by 'none' without one.
std::expected<std::string, std::string> page_with_media_origin(std::string_view page,
                                                               const std::optional<std::string>& origin);

}  // namespace tavrino::app
