/*
 * Runs commands as child processes and hands back their output, or a message saying what went
 * wrong. Everything goes through run_output(), which forks, drains both output pipes and then
 * reaps the child; the helpers after it build ffmpeg or ffprobe arguments and turn the bytes into
 * JSON or samples. Failures come back as values, so callers check the result before using it.
 */
#include "support/ffprobe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/unique_fd.hpp"

namespace tavrino::test {

namespace {

// The command as a reader would type it, for failure messages.
std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument is quoted too, or it would vanish from the line. A filter such as
    // select=eq(n\,3) is quoted for its brackets and backslash.
    if (!a.empty() && a.find_first_of(" '\"\\$*?;&|<>()") == std::string::npos) {
      line += a;
      continue;
    }
    line += '\'';
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped one and
    // reopens them: it's becomes 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

}  // namespace

CommandResult<std::string> run_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::string("no command"));
  const std::string what = command_line(argv);
  int out_fds[2], err_fds[2];
  // Close-on-exec keeps the pipe ends out of other programs started meanwhile, where a stray write
  // end would hold off end of file. The child's dup2 copies do not carry the flag, so its output
  // survives exec.
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return std::unexpected(what + ": pipe: " + std::strerror(errno));
  util::UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return std::unexpected(what + ": pipe: " + std::strerror(errno));
  util::UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(what + ": fork: " + std::strerror(errno));
  if (pid == 0) {
    ::dup2(out_write.get(), STDOUT_FILENO);
    ::dup2(err_write.get(), STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::execvp(args[0], args.data());
    // No allocation between fork and exit: the parent may have other threads.
    const char* why = std::strerror(errno);
    // A failed exec thus reaches the caller as status 127 with this text as the standard error.
    for (const char* part : {"cannot run ", static_cast<const char*>(args[0]), ": ", why, "\n"})
      if (::write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
    ::_exit(127);
  }
  // The parent drops its own write ends, or read would never return 0 and the loop below would not
  // end.
  out_write.reset();
  err_write.reset();
  // Both pipes at once: a child that fills one while we wait on the other would never finish.
  std::string out, err;
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_pipes = 2;
  char buf[65536];
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts because a closed pipe with nothing left to read may report it without
      // POLLIN; the read then returns 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores a negative descriptor, so the finished pipe drops out while the other is
        // still read. An interrupted read does not come here and is tried again.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
  constexpr std::size_t kShown = 4000;  // the end of a long complaint is where the reason is
  if (err.size() > kShown) err = "..." + err.substr(err.size() - kShown);
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
  const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                : "failed";
  return std::unexpected(what + " " + how + (err.empty() ? ", nothing on standard error" : ":\n" + err));
}

CommandResult<std::string> ffmpeg_make(const std::vector<std::string>& args, const std::filesystem::path& out) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  return run_output(argv);
}

CommandResult<nlohmann::json> probe_media(const std::filesystem::path& file) {
  auto out = run_output({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", "-count_frames",
                         file.string()});
  if (!out) return std::unexpected(out.error());
  // With exceptions turned off, malformed text gives a discarded value, tested next.
  auto j = nlohmann::json::parse(*out, nullptr, false);
  if (j.is_discarded()) return std::unexpected("ffprobe gave no JSON for " + file.string());
  return j;
}

nlohmann::json find_stream(const nlohmann::json& probe, const std::string& type) {
  if (probe.contains("streams"))
    for (const auto& s : probe["streams"])
      if (s.value("codec_type", "") == type) return s;
  return nullptr;
}

CommandResult<std::string> decode_video_frame(const std::filesystem::path& file, int index,
                                              const std::string& pix_fmt) {
  // The backslash keeps the filter parser from taking the comma inside eq() as the end of the
  // filter.
  return run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-vf",
                     "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                     pix_fmt, "-"});
}

CommandResult<std::vector<std::int16_t>> decode_audio(const std::filesystem::path& file, int channels) {
  auto out = run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s16le",
                         "-ar", "48000", "-ac", std::to_string(channels), "-"});
  if (!out) return std::unexpected(out.error());
  // For stereo, 1920 bytes make 960 samples, 480 per channel: 10 ms at 48 kHz. The bytes are
  // copied as they are, which counts on a little-endian host.
  std::vector<std::int16_t> samples(out->size() / 2);
  std::memcpy(samples.data(), out->data(), samples.size() * 2);
  return samples;
}

}  // namespace tavrino::test
