#include "media_listener/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "util/text.hpp"
#include "util/trace.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/thread_name.hpp"
#include "recorder/recording_files.hpp"

namespace tavrino::media_listener {

namespace {

using util::UniqueFd;

// A range whose end cannot be used (unparsable, or before its start) answers at most this much.
constexpr std::uint64_t kUnusableEndCap = 2'097'152;
constexpr std::size_t kMaxHeaderBlock = 16 * 1024;
constexpr std::size_t kMaxConnections = 16;  // connections that carried the token
constexpr std::size_t kMaxWaiting = 32;      // connections that have not (yet)
constexpr int kHeaderTimeoutMs = 3'000;      // for a whole header block; the first from the accept
constexpr int kIdleTimeoutMs = 5'000;        // between requests on a kept-alive connection
constexpr int kWriteStallMs = 10'000;        // a client that reads nothing for this long is dropped
constexpr std::size_t kBodyChunk = 128 * 1024;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  text = util::trim(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Header values may carry tabs and spaces (the range parts are trimmed), nothing else outside
// printable ASCII.
bool is_visible_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

}  // namespace

std::string decode_query_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
        hex_value(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
      i += 2;
    } else {
      bytes.push_back(value[i]);
    }
  }
  return util::utf8_lossy(bytes);
}

std::string media_path_from_query(std::string_view query) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    if (name == "path") return decode_query_value(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1));
    if (amp == std::string_view::npos) return {};
    pos = amp + 1;
  }
}

MediaAnswer serve_media(const std::string& path, const std::optional<std::string>& range_header) {
  const auto bare = [](int status) {
    MediaAnswer a;
    a.status = status;
    return a;
  };
  // A NUL ends the name for the file calls: the extension checked would not be the file's.
  if (path.empty() || path.find('\0') != std::string::npos) return bare(404);
  if (!recorder::has_recording_extension(path)) return bare(404);
  const std::string ext = util::ascii_lower(std::filesystem::path(path).extension().string().substr(1));
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return bare(404);

  // Non-blocking open and a second look at what was opened: a file swapped for a FIFO or a
  // device after the stat above must not hang the connection.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return bare(500);
  struct stat fst{};
  if (::fstat(fd.get(), &fst) != 0) return bare(500);
  if (!S_ISREG(fst.st_mode)) return bare(404);
  const std::uint64_t length = static_cast<std::uint64_t>(fst.st_size);
  const std::string content_type = ext == "gif" ? "image/gif" : ext == "webm" ? "video/webm" : "video/mp4";

  MediaAnswer a;
  a.file = std::move(fd);
  if (range_header && is_visible_ascii(*range_header) && range_header->starts_with("bytes=")) {
    const std::string_view spec = std::string_view(*range_header).substr(6);
    const std::size_t dash = spec.find('-');
    const std::string_view first = spec.substr(0, dash);
    const std::string_view second = dash == std::string_view::npos ? std::string_view{} : spec.substr(dash + 1);
    const std::uint64_t last = length == 0 ? 0 : length - 1;
    const std::uint64_t start = std::min(parse_unsigned(first).value_or(0), last);
    const std::optional<std::uint64_t> given_end = parse_unsigned(second);
    // An open-ended range (`bytes=N-`, what a player sends to start or to seek) runs to the end
    // of the file. Players take the answer's length for the rest of the file: WebKit's source
    // sees a shorter answer as the end and cannot read an index past it. The body is streamed at
    // the client's pace through one chunk buffer, so a long answer costs no memory.
    std::uint64_t end = last;
    if (given_end && *given_end >= start)
      end = *given_end;
    else if (!util::trim(second).empty())
      end = start + (kUnusableEndCap - 1);
    end = std::min(end, last);
    // What a read of [start, end] gives: all of it, or nothing from an empty file.
    const std::uint64_t n = length == 0 ? 0 : end - start + 1;
    a.status = 206;
    a.headers = {{"Content-Type", content_type},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(n == 0 ? start : start + n - 1) +
                                       "/" + std::to_string(length)},
                 {"Content-Length", std::to_string(n)}};
    a.body_offset = start;
    a.body_length = n;
    return a;
  }

  a.status = 200;
  a.headers = {{"Content-Type", content_type}, {"Accept-Ranges", "bytes"}, {"Content-Length", std::to_string(length)}};
  a.body_length = length;
  return a;
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The loopback listener.

namespace {

enum class Wait { ready, timeout, stop, error };

using Clock = std::chrono::steady_clock;

// Waits for `events` on fd until the deadline, or until the wake pipe says the listener is
// shutting down.
Wait wait_for(int fd, short events, int wake_fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::timeout;
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Wait::error;
    }
    if (r == 0) continue;
    if (fds[1].revents != 0) return Wait::stop;
    if (fds[0].revents & events) return Wait::ready;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::error;
  }
}

// Sends all of data; false when the client went away, stalled or the listener is stopping.
bool send_all(int fd, int wake_fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_for(fd, POLLOUT, wake_fd, Clock::now() + std::chrono::milliseconds(kWriteStallMs)) != Wait::ready)
        return false;
      continue;
    }
    return false;
  }
  return true;
}

// Sends the answer's body through one reused buffer; false when the client went away or stalled,
// the file came up short of the length announced, or the listener is stopping (it shuts the
// socket down, so the next send fails).
bool send_body(int fd, int wake_fd, const MediaAnswer& answer, std::vector<char>& buf) {
  std::uint64_t offset = answer.body_offset;
  std::uint64_t left = answer.body_length;
  if (left > 0 && buf.empty()) buf.resize(kBodyChunk);
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    const ssize_t r = ::pread(answer.file.get(), buf.data(), want, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (!send_all(fd, wake_fd, std::string_view(buf.data(), static_cast<std::size_t>(r)))) return false;
    offset += static_cast<std::uint64_t>(r);
    left -= static_cast<std::uint64_t>(r);
  }
  return true;
}

// Ends a connection after its last answer without losing that answer: closing with unread
// request bytes would send a reset that can discard the answer at the client.
void close_gracefully(int fd, int wake_fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  std::size_t drained = 0;
  char chunk[4096];
  while (drained < 1024 * 1024 && wait_for(fd, POLLIN, wake_fd, deadline) == Wait::ready) {
    const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (r <= 0) return;
    drained += static_cast<std::size_t>(r);
  }
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

bool is_token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_token_char); }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Request {
  std::string method;
  std::string target;
  bool http11 = false;
  std::vector<std::pair<std::string, std::string>> headers;

  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() && util::starts_with_ci(n, name)) return &v;
    return nullptr;
  }
};

// block: everything before the blank line that ends the header block.
std::optional<Request> parse_request(std::string_view block) {
  Request req;
  bool first = true;
  while (true) {
    const std::size_t eol = block.find("\r\n");
    const std::string_view line = block.substr(0, eol);
    if (first) {
      const std::size_t sp1 = line.find(' ');
      if (sp1 == std::string_view::npos) return std::nullopt;
      const std::size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
      const std::string_view method = line.substr(0, sp1), target = line.substr(sp1 + 1, sp2 - sp1 - 1),
                             version = line.substr(sp2 + 1);
      if (!is_token(method) || target.empty()) return std::nullopt;
      if (std::ranges::any_of(target, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        return std::nullopt;
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
      req.method = method;
      req.target = target;
      req.http11 = version == "HTTP/1.1";
      first = false;
    } else {
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
      const std::string_view value = trim_ows(line.substr(colon + 1));
      if (std::ranges::any_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; })) return std::nullopt;
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    if (eol == std::string_view::npos) break;
    block.remove_prefix(eol + 2);
  }
  return req;
}

bool has_connection_token(const Request& req, std::string_view token) {
  const std::string* v = req.header("Connection");
  if (!v) return false;
  std::string_view rest = *v;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim_ows(rest.substr(0, comma));
    if (item.size() == token.size() && util::starts_with_ci(item, token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string status_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                        bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  bool has_length = false;
  for (const auto& [n, v] : headers) {
    head += n + ": " + v + "\r\n";
    has_length = has_length || n == "Content-Length";
  }
  // Answers without a body of their own still need framing for a kept-alive connection.
  if (!has_length) head += "Content-Length: 0\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// What a player asked for and got, for diagnosing playback: the method, the range and the answer.
void trace_answer(const Request& req, const std::optional<std::string>& range, const MediaAnswer& answer) {
  std::string line = "media " + req.method + " range " + (range ? *range : std::string("none")) + " -> " +
                     std::to_string(answer.status);
  for (const auto& [n, v] : answer.headers)
    if (n == "Content-Range" || n == "Content-Length") line += " " + n + ": " + v;
  util::trace(line);
}

std::expected<std::string, std::string> random_token() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t r = ::getrandom(raw + got, sizeof raw - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("getrandom: " + util::errno_text(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : raw) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  return token;
}

}  // namespace

struct MediaListener::Impl {
  struct Connection {
    UniqueFd fd;  // closed only by finish(), under slots_mutex
    // Guarded by slots_mutex. waiting: has not carried the token; counted: holds one of the
    // kMaxConnections slots; evicted: dropped by the acceptor to make room, or finished.
    enum class Slot { waiting, counted, evicted } slot = Slot::waiting;
    std::atomic<bool> done{false};  // set by finish(), after which the thread only returns
    std::jthread thread;            // last: joined before the socket closes
  };

  UniqueFd listen_fd;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::string prefix;  // "/" + token + "/"
  std::mutex slots_mutex;
  std::size_t counted = 0;     // guarded by slots_mutex
  std::jthread accept_thread;  // last: joined first, and it joins every connection

  ~Impl() {
    // The byte is never read, so every poller sees the pipe readable from now on.
    if (wake_write) {
      const char b = 1;
      while (::write(wake_write.get(), &b, 1) < 0 && errno == EINTR) {
      }
    }
  }

  // Keeps the number of connections without the token bounded by dropping the oldest: those
  // that send nothing or trickle cannot keep a newcomer (the page) out.
  void make_room_for_newcomer(std::list<Connection>& connections) {
    const std::lock_guard lock(slots_mutex);
    std::size_t waiting = 0;
    Connection* oldest = nullptr;
    for (Connection& c : connections) {
      if (!c.fd || c.slot != Connection::Slot::waiting) continue;
      if (oldest == nullptr) oldest = &c;
      ++waiting;
    }
    if (waiting < kMaxWaiting || oldest == nullptr) return;
    oldest->slot = Connection::Slot::evicted;
    ::shutdown(oldest->fd.get(), SHUT_RDWR);
  }

  // Takes a slot for a connection whose request carried the token, unless the acceptor evicted
  // it meanwhile or all slots are held. A connection keeps its slot until it ends.
  enum class Claim { taken, evicted, full };
  Claim claim_slot(Connection& c) {
    const std::lock_guard lock(slots_mutex);
    if (c.slot == Connection::Slot::counted) return Claim::taken;
    if (c.slot == Connection::Slot::evicted) return Claim::evicted;
    if (counted >= kMaxConnections) return Claim::full;
    c.slot = Connection::Slot::counted;
    ++counted;
    return Claim::taken;
  }

  // Frees the slot and closes the socket at once (so the client sees the end now, not when the
  // acceptor next tidies up); under the lock, so that the acceptor never shuts down a descriptor
  // number that has been closed and reused.
  void finish(Connection& c) {
    const std::lock_guard lock(slots_mutex);
    if (c.slot == Connection::Slot::counted) --counted;
    c.slot = Connection::Slot::evicted;
    c.fd.reset();
    c.done.store(true);
  }

  void shut_down_all(std::list<Connection>& connections) {
    const std::lock_guard lock(slots_mutex);
    for (Connection& c : connections)
      if (c.fd) ::shutdown(c.fd.get(), SHUT_RDWR);
  }

  void accept_loop(const std::stop_token& stop) {
    std::list<Connection> connections;
    while (!stop.stop_requested()) {
      const Wait w = wait_for(listen_fd.get(), POLLIN, wake_read.get(), Clock::now() + std::chrono::seconds(1));
      std::erase_if(connections, [](const Connection& c) { return c.done.load(); });
      if (w == Wait::stop || w == Wait::error) break;
      if (w == Wait::timeout) continue;
      UniqueFd client(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        // Out of descriptors or memory: back off instead of spinning on a listener that stays readable.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          pollfd wake{wake_read.get(), POLLIN, 0};
          ::poll(&wake, 1, 100);
        }
        continue;
      }
      make_room_for_newcomer(connections);
      Connection& c = connections.emplace_back();
      c.fd = std::move(client);
      try {
        c.thread = std::jthread([this, &c] {
          util::name_this_thread(util::ThreadRole::media_conn);
          // A failure on one connection (say, no memory for its buffer) closes that connection
          // only; it must never end the program.
          try {
            serve_connection(c);
          } catch (...) {
          }
          finish(c);
        });
      } catch (const std::system_error&) {
        finish(c);  // no thread for it: the connection is dropped
      }
    }
    // Running transfers are not waited for: with their sockets shut down, every thread ends at
    // its next send or wait.
    shut_down_all(connections);
    connections.clear();
  }

  // Answers a refusal and ends the connection.
  static void refuse(int fd, int wake, int status, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    if (send_all(fd, wake, status_head(status, headers, false))) close_gracefully(fd, wake);
  }

  void serve_connection(Connection& conn) {
    const int fd = conn.fd.get();
    const int wake = wake_read.get();
    std::string buf;
    std::vector<char> body_buf;  // allocated at the first body, reused for every chunk
    bool first_request = true;
    for (;;) {
      // The whole header block has a deadline: from the accept for the first request (so a
      // silent connection goes as quickly as a slow one), from its first byte for later ones.
      std::optional<Clock::time_point> header_deadline;
      if (first_request || !buf.empty()) header_deadline = Clock::now() + std::chrono::milliseconds(kHeaderTimeoutMs);
      first_request = false;
      std::size_t header_end = buf.find("\r\n\r\n");
      while (header_end == std::string::npos) {
        if (buf.size() > kMaxHeaderBlock) return refuse(fd, wake, 431);
        if (!header_deadline && !buf.empty())
          header_deadline = Clock::now() + std::chrono::milliseconds(kHeaderTimeoutMs);
        const auto deadline =
            header_deadline ? *header_deadline : Clock::now() + std::chrono::milliseconds(kIdleTimeoutMs);
        if (wait_for(fd, POLLIN, wake, deadline) != Wait::ready) return;
        char chunk[4096];
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (r <= 0) return;
        const std::size_t from = buf.size() < 3 ? 0 : buf.size() - 3;
        buf.append(chunk, static_cast<std::size_t>(r));
        header_end = buf.find("\r\n\r\n", from);
      }
      if (header_end + 4 > kMaxHeaderBlock) return refuse(fd, wake, 431);
      const std::optional<Request> req = parse_request(std::string_view(buf).substr(0, header_end));
      buf.erase(0, header_end + 4);
      if (!req) return refuse(fd, wake, 400);
      if (req->method != "GET" && req->method != "HEAD") return refuse(fd, wake, 405, {{"Allow", "GET, HEAD"}});
      if (req->target.size() < prefix.size() ||
          !constant_time_equal(std::string_view(req->target).substr(0, prefix.size()), prefix))
        return refuse(fd, wake, 403);
      switch (claim_slot(conn)) {
        case Claim::taken: break;
        case Claim::evicted: return;
        case Claim::full: return refuse(fd, wake, 503);
      }

      // Request bodies are never read, so a request announcing one ends the connection.
      const std::string* length = req->header("Content-Length");
      const bool has_body = req->header("Transfer-Encoding") != nullptr || (length && *length != "0");
      const bool keep_alive = req->http11 && !has_body && !has_connection_token(*req, "close");
      const std::size_t q = req->target.find('?');
      const std::string query = q == std::string::npos ? std::string{} : req->target.substr(q + 1);
      std::optional<std::string> range;
      if (const std::string* v = req->header("Range")) range = *v;
      const MediaAnswer answer = serve_media(media_path_from_query(query), range);
      if (util::trace_enabled()) trace_answer(*req, range, answer);
      if (!send_all(fd, wake, status_head(answer.status, answer.headers, keep_alive))) return;
      if (req->method == "GET" && !send_body(fd, wake, answer, body_buf)) return;
      if (!keep_alive) {
        close_gracefully(fd, wake);
        return;
      }
    }
  }
};

MediaListener::MediaListener(Key) {}
MediaListener::~MediaListener() = default;

std::expected<std::unique_ptr<MediaListener>, std::string> MediaListener::start() {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());

  auto impl = std::make_unique<Impl>();
  impl->prefix = "/" + *token + "/";
  impl->listen_fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!impl->listen_fd) return std::unexpected("socket: " + util::errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl->listen_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected("bind: " + util::errno_text(errno));
  if (::listen(impl->listen_fd.get(), 64) != 0) return std::unexpected("listen: " + util::errno_text(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(impl->listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected("getsockname: " + util::errno_text(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("pipe: " + util::errno_text(errno));
  impl->wake_read = UniqueFd(pipe_fds[0]);
  impl->wake_write = UniqueFd(pipe_fds[1]);
  impl->accept_thread = std::jthread([p = impl.get()](const std::stop_token& st) {
    util::name_this_thread(util::ThreadRole::media_accept);
    p->accept_loop(st);
  });

  auto self = std::make_unique<MediaListener>(Key{});
  self->port_ = ntohs(addr.sin_port);
  self->token_ = std::move(*token);
  self->base_url_ = "http://127.0.0.1:" + std::to_string(self->port_) + "/" + self->token_ + "/";
  self->impl_ = std::move(impl);
  return self;
}

}  // namespace tavrino::media_listener
