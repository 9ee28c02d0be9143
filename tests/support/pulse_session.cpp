/*
 * Runs a private sound server for audio tests and writes sine-tone WAV files to play on it. The
 * constructor prepares a run and a home folder, starts the server on its own script and polls it
 * with pactl; ready_ keeps the outcome. Later calls start pactl or paplay as child processes with
 * the environment from env(), which leads them to this server through paths under the same
 * temporary folder. dir_ is declared before daemon_, so the folder outlives the server.
 */
#include "support/pulse_session.hpp"

#include <signal.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <numbers>

namespace tavrino::test {

namespace fs = std::filesystem;

namespace {

// Quoting inside a module argument needs both levels: the outer quotes hold the property list.
constexpr const char* kScript = R"(load-module module-native-protocol-unix
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=micsink sink_properties=device.description=MicSink
load-module module-remap-source master=micsink.monitor source_name=mic channels=1 channel_map=mono source_properties=device.description=TestMic
load-module module-null-sink sink_name=usbsink format=float32le rate=48000 channels=2 sink_properties=device.description=UsbSink
load-module module-remap-source master=usbsink.monitor source_name=usbmic source_properties='device.description="USB Headset Mic"'
set-default-sink speakers
set-default-source speakers.monitor
)";

}  // namespace

PulseSession::PulseSession() {
  const fs::path run = dir_.path() / "run";
  fs::create_directories(run);
  fs::create_directories(dir_.path() / "home");
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);  // the server insists on a private folder
  write_text_file(dir_.path() / "default.pa", kScript);
  // Root is fine with --system=no (the server only warns). No realtime scheduling, no CPU limit:
  // a busy build machine must not get the server killed.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                               "--disable-shm=yes", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
                               "--no-cpu-limit=yes", "--log-target=stderr", "-F",
                               (dir_.path() / "default.pa").string()},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", run.string()},
                                         {"HOME", (dir_.path() / "home").string()}},
      dir_.path() / "pulseaudio.log");
  bool answered = false;
  // Polling also ends when the server has exited, so a failed start does not use up the ten
  // seconds. answered then stays false, as it does on a timeout.
  wait_until([&] { return !daemon_->running() || (answered = pactl({"info"}) == 0); }, std::chrono::seconds(10));
  ready_ = answered;
}

PulseSession::~PulseSession() { stop(); }

void PulseSession::stop() {
  freeze(false);  // a stopped process would not see the end signal
  daemon_.reset();
}

void PulseSession::freeze(bool frozen) {
  // No signal is sent when the state already matches, so stop() can thaw without asking first.
  // Once daemon_ is reset there is no pid to signal and the call ends here.
  if (!daemon_ || frozen == frozen_) return;
  ::kill(daemon_->pid(), frozen ? SIGSTOP : SIGCONT);
  frozen_ = frozen;
}

std::optional<std::string> PulseSession::pactl_output(const std::vector<std::string>& args) {
  // The counter gives each run its own file, pactl1.out first, so a result cannot mix with an
  // earlier one.
  const fs::path out = dir_.path() / ("pactl" + std::to_string(++runs_) + ".out");
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<int> st;
  {
    // The inner block destroys the ChildProcess before its output file is read.
    ChildProcess p(argv, env(), out);
    st = p.wait_exit(std::chrono::seconds(10));
  }
  // A timeout leaves st empty and counts as a failure, like a nonzero exit.
  if (!st || *st != 0) return std::nullopt;
  std::string text = read_text_file(out).value_or("");
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::optional<std::string> PulseSession::load_module(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"load-module"};
  argv.insert(argv.end(), args.begin(), args.end());
  // pactl prints the new module's index on a line; the trimming turns "27\n" into "27", ready to
  // pass to unload-module.
  return pactl_output(argv);
}

std::string PulseSession::log() const { return read_text_file(dir_.path() / "pulseaudio.log").value_or(""); }

// The server puts its socket at pulse/native under XDG_RUNTIME_DIR, so this path must follow the
// run folder set in the constructor.
std::string PulseSession::server() const { return "unix:" + (dir_.path() / "run" / "pulse" / "native").string(); }

std::string PulseSession::cookie() const { return (dir_.path() / "home" / ".config" / "pulse" / "cookie").string(); }

std::map<std::string, std::string> PulseSession::env() const {
  return {{"PULSE_SERVER", server()},
          {"PULSE_COOKIE", cookie()},
          {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
          {"HOME", (dir_.path() / "home").string()}};
}

int PulseSession::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess p(argv, env());
  auto st = p.wait_exit(std::chrono::seconds(10));
  // -1 stands for no exit status within ten seconds, which a frozen server can cause.
  return st ? *st : -1;
}

std::unique_ptr<ChildProcess> PulseSession::play(const std::string& sink, const fs::path& wav) {
  // A null sink renders its first block (up to two seconds) before any stream asks for less, so
  // sound would reach its monitor only that late. Suspending and resuming it restarts its clock
  // at the latency the streams now connected ask for.
  pactl({"suspend-sink", sink, "1"});
  pactl({"suspend-sink", sink, "0"});
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"paplay", "--device=" + sink, wav.string()}, env());
}

namespace {

// 16-bit PCM WAV of interleaved samples.
void write_wav(const fs::path& path, const std::vector<std::int16_t>& samples, std::uint32_t rate,
               std::uint16_t channels) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::ofstream out(path, std::ios::binary);
  // WAV numbers are little-endian, and shifting writes them so on any host: 44100 (0xAC44) goes
  // out as 44 AC 00 00.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
  };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36. One second of mono at 44100 has 88200 data bytes, so 88236 is stored.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  for (std::int16_t v : samples) u16(static_cast<std::uint16_t>(v));
}

// amplitude is a share of full scale and must stay within 1 to fit 16 bits; 0.3 peaks at 9830.
// With frequency 0 the sine is 0 in each frame, which gives silence.
std::int16_t tone_sample(double frequency, double amplitude, std::uint32_t frame, std::uint32_t rate) {
  return static_cast<std::int16_t>(
      std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency * frame / rate) * 32767.0));
}

}  // namespace

void write_tone_wav(const fs::path& path, double frequency, double seconds, std::uint32_t rate,
                    std::uint16_t channels, double amplitude) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> samples;
  samples.reserve(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t f = 0; f < frames; ++f) samples.insert(samples.end(), channels, tone_sample(frequency, amplitude, f, rate));
  write_wav(path, samples, rate, channels);
}

void write_tones_wav(const fs::path& path, const std::vector<ToneSegment>& segments, std::uint32_t rate) {
  std::vector<std::int16_t> samples;
  for (const ToneSegment& t : segments) {
    const auto frames = static_cast<std::uint32_t>(t.seconds * rate);
    // f starts at 0 again in each segment, so a tone begins at phase zero and not where the last
    // one stopped.
    for (std::uint32_t f = 0; f < frames; ++f) samples.push_back(tone_sample(t.frequency, t.amplitude, f, rate));
  }
  write_wav(path, samples, rate, 1);
}

}  // namespace tavrino::test
