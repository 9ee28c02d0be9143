/*
 * Turns the microphone setting and the server's source list into one pick. Empty and default
 * settings are settled first; other text is searched for in the shown names, and the default input
 * is tried only after that search fails.
 */
#include "recorder/microphone_rules.hpp"

#include "util/text.hpp"

namespace tavrino::recorder {

std::string shown_name(const SourceListing& s) { return s.description.empty() ? s.name : s.description; }

namespace {

bool is_input(const SourceListing& s) { return !s.monitor && !shown_name(s).empty(); }

MicrophonePick picked(MicrophoneMatch match, const SourceListing& s) { return {match, s.name, shown_name(s)}; }

}  // namespace

MicrophonePick pick_microphone(std::string_view setting, const std::vector<SourceListing>& sources,
                               std::string_view default_source) {
  const std::string_view wanted = util::trim(setting);
  if (wanted.empty()) return {MicrophoneMatch::muted, {}, {}};
  if (wanted == "__default__") {
    if (default_source.empty()) return {};
    for (const auto& s : sources)
      if (s.name == default_source) return picked(MicrophoneMatch::chosen, s);
    // The default is not in the list: its server name is still picked and doubles as the shown
    // name.
    return {MicrophoneMatch::chosen, std::string(default_source), std::string(default_source)};
  }
  const std::string lower = util::ascii_lower(wanted);
  // List order decides between several matches: "usb" takes the first input whose shown name
  // contains it.
  for (const auto& s : sources)
    if (is_input(s) && util::ascii_lower(shown_name(s)).find(lower) != std::string::npos)
      return picked(MicrophoneMatch::chosen, s);
  for (const auto& s : sources)
    if (is_input(s) && s.name == default_source) return picked(MicrophoneMatch::fallback, s);
  return {};
}

}  // namespace tavrino::recorder
