#pragma once
// A private PulseAudio server for audio tests, with its own runtime folder and home:
//   speakers  – a null sink, the default sink; its monitor is the system sound
//   micsink   – a null sink; "TestMic" (source `mic`, mono) is its monitor remapped as an input
//   usbsink   – a null sink in float32 at 48 kHz; "USB Headset Mic" (source `usbmic`) likewise
// The default source starts as the speakers' monitor; tests that need another set it.
// The server is stopped by the destructor (or stop()).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::test {

class PulseSession {
 public:
  PulseSession();
  ~PulseSession();
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // Whether the server came up; the log says why not.
  bool ready() const { return ready_; }
  std::string log() const;

  // The address and cookie a client of this server uses (PULSE_SERVER, PULSE_COOKIE).
  std::string server() const;
  std::string cookie() const;
  // The environment of a child process talking to this server.
  std::map<std::string, std::string> env() const;

  // Runs pactl against this server; its exit status.
  int pactl(const std::vector<std::string>& args);
  // Runs pactl; its standard output (trailing white space removed) when it succeeded.
  std::optional<std::string> pactl_output(const std::vector<std::string>& args);
  // Loads a module; its index.
  std::optional<std::string> load_module(const std::vector<std::string>& args);
  // Freezes (SIGSTOP) or thaws (SIGCONT) the server, as a hung sound server behaves.
  void freeze(bool frozen);
  // Plays a WAV file on a sink until the returned process is destroyed or the file ends. Call it
  // after the streams that should hear it are connected: it restarts the sink's clock.
  std::unique_ptr<ChildProcess> play(const std::string& sink, const std::filesystem::path& wav);
  void stop();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
  bool frozen_ = false;
  int runs_ = 0;
};

// A 16-bit PCM WAV of a sine tone, the same on every channel.
void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds, std::uint32_t rate,
                    std::uint16_t channels, double amplitude);

// A mono 16-bit WAV of tones one after the other; frequency 0 is silence.
struct ToneSegment {
  double frequency;
  double seconds;
  double amplitude = 0.3;
};
void write_tones_wav(const std::filesystem::path& path, const std::vector<ToneSegment>& segments,
                     std::uint32_t rate = 44100);

}  // namespace tavrino::test
