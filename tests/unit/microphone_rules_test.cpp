// Which input a recording takes for the microphone setting, and when it stands in for a chosen
// device that is not there.
#include "recorder/microphone_rules.hpp"

#include <gtest/gtest.h>

namespace tavrino::recorder {
namespace {

const std::vector<SourceListing> k_sources{
    {"speakers.monitor", "Monitor of Speakers", true},
    {"builtin", "Built-in Mic", false},
    {"usbmic", "USB Headset Mic", false},
    {"nameless", "", false},  // shown by its server name
};

TEST(MicrophoneRules, PickFollowsTheSettingAndFallsBackToAnInput) {
  struct Case {
    std::string setting;
    std::vector<SourceListing> sources;
    std::string default_source;
    MicrophoneMatch match;
    std::string source, shown;
  };
  using M = MicrophoneMatch;
  const std::vector<Case> cases{
      {"", k_sources, "builtin", M::muted, "", ""},
      {" \t ", k_sources, "builtin", M::muted, "", ""},
      {"__default__", k_sources, "usbmic", M::chosen, "usbmic", "USB Headset Mic"},
      // What the person set, even a monitor; a default the listing missed is still taken.
      {"__default__", k_sources, "speakers.monitor", M::chosen, "speakers.monitor", "Monitor of Speakers"},
      {"__default__", k_sources, "late", M::chosen, "late", "late"},
      {"__default__", k_sources, "", M::none, "", ""},
      {" hEaDsEt ", k_sources, "builtin", M::chosen, "usbmic", "USB Headset Mic"},
      {"NAMELESS", k_sources, "builtin", M::chosen, "nameless", "nameless"},
      // Monitors are not inputs: a name matching one matches nothing.
      {"speakers", k_sources, "builtin", M::fallback, "builtin", "Built-in Mic"},
      // Unplugged: the default input stands in.
      {"Studio Mic", k_sources, "usbmic", M::fallback, "usbmic", "USB Headset Mic"},
      {"Studio Mic", k_sources, "nameless", M::fallback, "nameless", "nameless"},
      // No default input: nothing, never the speakers' monitor, nor a default that is not listed.
      {"Studio Mic", k_sources, "speakers.monitor", M::none, "", ""},
      {"Studio Mic", k_sources, "late", M::none, "", ""},
      {"Studio Mic", k_sources, "", M::none, "", ""},
      {"Studio Mic", {}, "", M::none, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.setting + "' default '" + c.default_source + "' of " + std::to_string(c.sources.size()));
    const MicrophonePick p = pick_microphone(c.setting, c.sources, c.default_source);
    EXPECT_EQ(p.match, c.match);
    EXPECT_EQ(p.source, c.source);
    EXPECT_EQ(p.shown, c.shown);
  }
}

}  // namespace
}  // namespace tavrino::recorder
