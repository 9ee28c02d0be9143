#pragma once
// How many threads the x264 backend gives a recording. Pure: no library, no system call; the
// backend asks the system for its CPUs and passes them in.
//
// x264 on its own starts one and a half frame threads per CPU, and every frame thread holds
// frames and analysis buffers of its own: on a many-core machine a 1440p recording then holds
// hundreds of MB that buy no speed, since a screen recording needs a small share of such a
// machine. The rule keeps x264's own count on small machines (where the recording's pace
// depends on it) and bounds it by the pixel rate everywhere else.
#include <cstdint>

namespace tavrino::recorder {

struct EncoderThreads {
  int frame_threads = 1;      // frames encoded at once (x264's i_threads); 1 = in the caller's thread
  int lookahead_threads = 1;  // slices of the look-ahead's analysis (x264's i_lookahead_threads)

  bool operator==(const EncoderThreads&) const = default;
};

// `cores`: the CPUs the process may run on (0 counts as 1); `pixels_per_second`: width × height
// × fps. Frame threads: x264's own choice (cores × 3 / 2, at least 1), at most 4 up to 1080p60
// (1440p30 included) and 6 above. Look-ahead: one slice (x264's own choice at these counts, made
// explicit); its analysis runs in the encode stage's thread and is a small share of a frame's
// work at our settings.
EncoderThreads encoder_threads(std::uint32_t cores, std::uint64_t pixels_per_second);

}  // namespace tavrino::recorder
