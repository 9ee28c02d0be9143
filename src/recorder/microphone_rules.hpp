#pragma once
// Which input the `audio_device` setting records, from what the sound server lists. A chosen
// device that is not there (unplugged, renamed) falls back to the default input, and the
// recording says so, rather than leaving the microphone out without a word.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::recorder {

struct SourceListing {
  std::string name;         // the server's name of the source
  std::string description;  // what people see; may be empty
  bool monitor = false;     // a sink's monitor: system sound, never an input
};

// The name shown for an input: its description, else its server name.
std::string shown_name(const SourceListing& s);

enum class MicrophoneMatch : std::uint8_t {
  muted,     // the setting is empty: no microphone is wanted
  chosen,    // the device the setting names (or, for "__default__", the server's default)
  fallback,  // the setting named no listed input: the default input stands in for it
  none,      // a microphone is wanted and there is no input to record
};

struct MicrophonePick {
  MicrophoneMatch match = MicrophoneMatch::none;
  std::string source;  // the server's name of the source to record; empty for muted and none
  std::string shown;   // its shown name, when it is listed
};

// "" (after trimming ASCII white space): muted. "__default__": the server's default source,
// whatever it is (a monitor too: that is what the person set). Otherwise the first input (not a
// monitor, with a shown name) whose shown name contains the setting, ASCII case-insensitive.
// When none does: the default source if it is a listed input, else none. A fallback never takes
// a monitor (PulseAudio makes a speaker monitor the default when it knows no input), which would
// record the system sound twice.
MicrophonePick pick_microphone(std::string_view setting, const std::vector<SourceListing>& sources,
                               std::string_view default_source);

}  // namespace tavrino::recorder
