#include "main/status_rules.hpp"

#include <array>

#include "main/host_texts.hpp"

namespace tavrino::app {

namespace {

// The reports of something done, under way or cancelled by the person; the ones with a
// placeholder match up to it.
constexpr std::array k_successes{
    HostText::saved,           HostText::latest_version,         HostText::downloading_update,
    HostText::speech_pack_installed, HostText::files_copied,     HostText::files_trashed,
    HostText::offline_pack_installed, HostText::addon_uninstalled, HostText::screen_share_asking,
    HostText::recording_shared_screen, HostText::countdown_cancelled, HostText::screen_share_cancelled,
    HostText::update_cancelled,
};

bool reads_as(std::string_view text, std::string_view pattern) {
  const std::string_view fixed = pattern.substr(0, pattern.find('{'));
  return !fixed.empty() && text.starts_with(fixed);
}

}  // namespace

bool is_error_status(std::string_view text) {
  if (text.empty()) return false;
  for (HostText t : k_successes)
    for (Language lang : {Language::en, Language::vi})
      if (reads_as(text, host_text(t, lang))) return false;
  return true;
}

}  // namespace tavrino::app
