#pragma once
// Picture-and-sound sync measurement of a recording.
//
// AvStimulus shows a clock and plays tone bursts, both on one monotonic clock (the stimulus
// clock, milliseconds since the stimulus started):
//   - picture: an override-redirect X window (kStimulusWidth x kStimulusHeight at a chosen place)
//     showing the current stimulus millisecond as large black/white blocks, repainted every
//     millisecond. Row 0-1: 24 bits of the Gray code of the time and an 8-bit check; rows 2-3:
//     the same blocks inverted. A reader takes a bit only when a block and its inverse disagree,
//     so a frame grabbed between the two paint requests of an update (or smeared by the encoder)
//     is rejected rather than misread. Each value's time on screen is kept (paints()): from when
//     the X server had drawn it (the round trip after its requests) to when it had drawn the
//     next, so a repaint that came late on a busy machine is not taken for the recorder's delay.
//   - sound: a low-latency libpulse playback stream (80 ms buffer) on a sink, silent except for 30 ms bursts
//     starting at stimulus times k x 500 ms. Burst k is a sine at burst_frequency(k % 8), so a
//     burst is identified even when the sound is off by up to two seconds. Each burst's first
//     sample is placed by the stream's own timing (snapshots of the server's read index and the
//     sink's latency against the write position), i.e. where a media player would put it to be
//     heard at that time; once the server has read it, its playback time is read back from the
//     next snapshot and kept (bursts()). The time is when the sink plays the sample; the sink's
//     monitor source hands it out earlier, by the sink's latency.
// Two threads (painter, sound feeder) run until the object is destroyed.
//
// measure_av_sync decodes a recording (libavformat/libavcodec) and compares it with the stimulus:
// every video frame gives (pts, S), S being when its clock value was on screen; every burst onset
// in the sound gives its file time, compared with when the burst was played. Both times are the
// stimulus's own account of what it showed and played, so its lags are not charged to the
// recording. Positive offsets mean the sound comes later than the picture.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrino::test {

inline constexpr int kStimulusBlock = 40;
inline constexpr int kStimulusColumns = 16;
inline constexpr int kStimulusRows = 4;
inline constexpr int kStimulusWidth = kStimulusBlock * kStimulusColumns;  // 640
inline constexpr int kStimulusHeight = kStimulusBlock * kStimulusRows;    // 160
inline constexpr double kBurstIntervalMs = 500.0;
inline constexpr double kBurstLengthMs = 30.0;
inline constexpr int kBurstCodes = 8;
double burst_frequency(int code);  // Hz

// The 32 blocks of rows 0-1 for stimulus millisecond `ms` (bit i = block i, row-major).
std::uint32_t stimulus_word(std::uint32_t ms);
// The millisecond a word stands for, when its check holds.
std::optional<std::uint32_t> stimulus_ms_of(std::uint32_t word);

struct StimulusBurst {
  int index = 0;             // k: scheduled at k x 500 ms
  double scheduled_ms = 0;   // k x 500
  double played_ms = 0;      // its first sample's playback time as the stream reports it
};

struct StimulusPaint {
  std::uint32_t value_ms = 0;  // the clock value drawn
  double shown_ms = 0;         // when the X server had drawn it
};

struct StimulusStats {
  double paint_lag_max_ms = 0;   // from reading the clock to the server having the new blocks
  double paint_gap_max_ms = 0;   // longest time one value stayed on screen
  double paint_late_fraction = 0;// repaints that reached the server more than 2 ms after their time
  double burst_error_max_ms = 0; // max |played - scheduled|
  long underruns = 0;            // playback buffer ran dry (burst times after one are still read back)
  long bursts = 0;
  double sink_latency_ms = 0;    // the sink's own latency once settled: how early its monitor hears a sample
  double timing_rtt_max_ms = 0;  // slowest timing snapshot used (its time is known to half of this)
  bool realtime = false;         // both threads got real-time scheduling
};
std::string describe(const StimulusStats& s);

class AvStimulus {
 public:
  struct Options {
    std::string display;      // X display name
    int x = 0, y = 0;         // window place on the screen
    std::string pulse_server; // e.g. PulseSession::server()
    std::string sink = "speakers";
    double amplitude = 0.5;
  };
  // Returns once the window is mapped and the sound stream plays at low latency.
  static std::expected<std::unique_ptr<AvStimulus>, std::string> start(const Options& options);
  ~AvStimulus();
  AvStimulus(const AvStimulus&) = delete;
  AvStimulus& operator=(const AvStimulus&) = delete;

  double now_ms() const;
  // Blocks until the stimulus clock shows `ms`.
  void wait_until_ms(double ms) const;
  // Bursts whose playback time has been read back so far.
  std::vector<StimulusBurst> bursts() const;
  // Every repaint so far, oldest first.
  std::vector<StimulusPaint> paints() const;
  StimulusStats stats() const;
  std::chrono::steady_clock::time_point epoch() const;

  struct Impl;

 private:
  explicit AvStimulus(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct AvStretch {
  // Video: frames between two pauses.
  int frames = 0;
  double pts_first_s = 0, pts_last_s = 0;
  double s_first_ms = 0, s_last_ms = 0;
  double slope = 0;            // d(stimulus time)/d(pts): 1 is real time, 1.4 plays 1.4x fast
  double video_delay_ms = 0;   // median(pts - S)
  // Sound: bursts matched to this stretch.
  int bursts = 0;
  double offset_ms = 0;        // median of per-burst offsets (sound file time - video pts of that stimulus time)
  double offset_min_ms = 0, offset_max_ms = 0;
  double offset_global_ms = 0; // median(a - S_burst) - median(pts - S)
  std::vector<double> burst_offsets_ms;
};

struct AvMeasurement {
  std::vector<AvStretch> stretches;
  int frames_decoded = 0;
  int frames_unreadable = 0;   // no valid stimulus word
  int frames_backwards = 0;    // showed an older time than the frame before
  int frames_unplaced = 0;     // a clock value missing from the paint record (taken at its own time)
  int frames_stalled = 0;      // showed a value that stayed over 10 ms (when it was caught is unknown): left out
  int onsets = 0;
  int onsets_unmatched = 0;
  double video_duration_s = 0; // sum of the stretches' pts spans
  double active_stimulus_s = 0;// sum of the stretches' stimulus spans
  double video_over_wall() const { return active_stimulus_s > 0 ? video_duration_s / active_stimulus_s : 0; }
};

// `x`, `y`: where the stimulus window's top-left pixel is in the video frame. Without `paints`
// (a file made with known timing) a frame's clock value stands for its own millisecond.
std::expected<AvMeasurement, std::string> measure_av_sync(const std::filesystem::path& file,
                                                          const std::vector<StimulusBurst>& bursts, int x = 0,
                                                          int y = 0, const std::vector<StimulusPaint>& paints = {});
std::string describe(const AvMeasurement& m);

}  // namespace tavrino::test
