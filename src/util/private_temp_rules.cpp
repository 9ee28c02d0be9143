/*
 * Builds folder names that carry a process id and reads such names back into an owner, working on
 * text alone. The two readers give not_ours for a name that fits none of their patterns, so it is
 * left in place. is_stale_leftover then turns the owner, with facts the caller gathered, into a
 * yes or no.
 */
#include "util/private_temp_rules.hpp"

#include <limits>
#include <optional>
#include <utility>

namespace tavrino::util {

namespace {

// Leading decimal digits as a process id: at least one digit, no overflow.
std::optional<pid_t> leading_pid(std::string_view& s) {
  std::size_t n = 0;
  long long value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    value = value * 10 + (s[n] - '0');
    // Checked at each digit, so value cannot overflow long long however many digits follow.
    if (value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    ++n;
  }
  // Zero is refused because kill(0, 0) asks about the caller's own process group and would look
  // like a running owner.
  if (n == 0 || value == 0) return std::nullopt;
  s.remove_prefix(n);
  return static_cast<pid_t>(value);
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

LeftoverOwner owned_by(pid_t pid) { return {LeftoverOwner::Kind::process, pid}; }
constexpr LeftoverOwner k_unrecorded{LeftoverOwner::Kind::unrecorded, 0};

}  // namespace

std::string private_temp_template(pid_t pid, std::string_view purpose) {
  return "tavrino-" + std::to_string(pid) + "-" + std::string(purpose) + "-XXXXXX";
}

std::string staging_template(std::string_view part, pid_t pid) {
  return "." + std::string(part) + ".new-" + std::to_string(pid) + "-XXXXXX";
}

LeftoverOwner temp_leftover_owner(std::string_view name) {
  if (name.starts_with("tavrino-")) {
    std::string_view rest = name.substr(8);
    if (auto pid = leading_pid(rest); pid && rest.starts_with('-')) return owned_by(*pid);
    return {};
  }
  for (std::string_view prefix : {"tavrino_dl_", "tavrino_unzip_"})
    if (name.starts_with(prefix) && all_digits(name.substr(prefix.size()))) return k_unrecorded;
  const std::pair<std::string_view, std::string_view> pid_names[] = {
      {"tavrino_new_", ""}, {"tavrino_pkg_", ".zip"}, {"tavrino_upd_", ".sh"}};
  for (auto [prefix, suffix] : pid_names) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    // The suffix cannot overlap the prefix, which ends in an underscore, so the length cannot
    // wrap: "tavrino_pkg_42.zip" gives 18 - 12 - 4 = 2, the "42".
    std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (auto pid = leading_pid(middle); pid && middle.empty()) return owned_by(*pid);
  }
  return {};
}

LeftoverOwner staging_leftover_owner(std::string_view name) {
  if (!name.starts_with('.')) return {};
  const auto at = name.find(".new-", 1);
  // A match at 1 means the part name is empty. For ".vi.new-42-AbCdEf" the match is at 3 and rest
  // becomes "42-AbCdEf".
  if (at == std::string_view::npos || at == 1) return {};
  std::string_view rest = name.substr(at + 5);
  if (rest.ends_with(".old")) rest.remove_suffix(4);
  // Tested before the process id, since a stamp of 19 digits would overflow pid_t and be taken for
  // not ours.
  if (all_digits(rest)) return k_unrecorded;  // an older build's nanosecond stamp
  if (auto pid = leading_pid(rest); pid && rest.size() > 1 && rest.starts_with('-')) return owned_by(*pid);
  return {};
}

bool is_stale_leftover(const LeftoverOwner& owner, bool owner_running, std::chrono::seconds unchanged_for) {
  switch (owner.kind) {
    case LeftoverOwner::Kind::not_ours:
      return false;
    case LeftoverOwner::Kind::process:
      return !owner_running;
    case LeftoverOwner::Kind::unrecorded:
      // The limit itself counts as stale: 600 s is removed, 599 s is kept.
      return unchanged_for >= k_unrecorded_quiet_limit;
  }
  return false;
}

}  // namespace tavrino::util
