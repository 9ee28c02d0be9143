#include "support/ffprobe.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrino::test {

std::optional<std::string> run_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDERR_FILENO);
    ::dup2(null, STDIN_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      break;
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool ffmpeg_make(const std::vector<std::string>& args, const std::filesystem::path& out) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  return run_output(argv).has_value();
}

std::optional<nlohmann::json> probe_media(const std::filesystem::path& file) {
  auto out = run_output({"ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format", "-count_frames",
                         file.string()});
  if (!out) return std::nullopt;
  auto j = nlohmann::json::parse(*out, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

nlohmann::json find_stream(const nlohmann::json& probe, const std::string& type) {
  if (probe.contains("streams"))
    for (const auto& s : probe["streams"])
      if (s.value("codec_type", "") == type) return s;
  return nullptr;
}

std::optional<std::string> decode_video_frame(const std::filesystem::path& file, int index,
                                              const std::string& pix_fmt) {
  return run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-vf",
                     "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                     pix_fmt, "-"});
}

std::optional<std::vector<std::int16_t>> decode_audio(const std::filesystem::path& file, int channels) {
  auto out = run_output({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s16le",
                         "-ar", "48000", "-ac", std::to_string(channels), "-"});
  if (!out) return std::nullopt;
  std::vector<std::int16_t> samples(out->size() / 2);
  std::memcpy(samples.data(), out->data(), samples.size() * 2);
  return samples;
}

}  // namespace tavrino::test
