#pragma once
// The one-off IP-to-country lookup of the start-up worker.
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "config/endpoints.hpp"

namespace tavrino::config {

// A two-letter upper-case code, or nothing on any failure (silent). A stop request aborts the
// transfer within a fraction of a second.
std::optional<std::string> lookup_country(const Endpoint& endpoint, std::stop_token stop = {});
std::optional<std::string> lookup_country();

// The body rule on its own: at most the first 512 bytes, one JSON value, "country" trimmed and
// upper-cased, exactly two bytes.
std::optional<std::string> country_from_body(std::string_view body);

}  // namespace tavrino::config
