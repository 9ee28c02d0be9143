/*
 * Carries one command from a second process to the running instance over a Unix socket and brings
 * one line of answer back. The instance's side runs on the GLib main loop: listen() installs an
 * accept watch, each accepted caller gets a read watch and a timer, and a complete command goes to
 * the callback before the caller is answered and dropped. The sending side blocks instead, waiting
 * for the answer up to a deadline. Both sides check that the peer runs under their own user before
 * they exchange a command.
 */
#include "main/instance_channel.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <list>
#include <optional>

#include "util/text.hpp"
#include "util/trace.hpp"
#include "util/unique_fd.hpp"

namespace tavrino::app {

namespace {

// Counted from the accept and not renewed by arriving bytes, so a caller that trickles its command
// is cut off too.
constexpr guint k_caller_patience_s = 5;
constexpr std::size_t k_max_callers = 8;

struct SocketAddress {
  sockaddr_un addr{};
  socklen_t size = 0;
};

// The path must fit with its closing null byte. On Linux sun_path has 108 bytes, so 107 is the
// longest path accepted. An empty path is refused as well, since it would not name a file.
std::expected<SocketAddress, std::string> socket_address(const std::string& path) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a.addr.sun_path)
    return std::unexpected("the socket path is too long for a Unix socket: " + path);
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  // The length covers the bytes before sun_path, the path and its null. On Linux a path of 20
  // bytes gives 2 + 20 + 1 = 23.
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

// The kernel recorded these credentials when the connection was made, so they do not depend on
// anything the peer sends.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}

// Answers are a few bytes into an empty socket buffer: they go at once or not at all.
void send_now(int fd, const std::string& text) {
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads errno, so it must be called before anything else can overwrite the failed call's value.
std::string errno_says(const char* what) { return std::string(what) + ": " + util::errno_text(errno); }

}  // namespace

struct InstanceChannel::Impl {
  struct Caller {
    Impl* owner = nullptr;
    util::UniqueFd fd;
    std::string received;
    guint watch = 0, timer = 0;
    // Runs before the members are destroyed, so both sources are gone before the descriptor they
    // watch is closed. An id of 0 means that source has already ended or is about to.
    ~Caller() {
      if (watch) g_source_remove(watch);
      if (timer) g_source_remove(timer);
    }
  };

  std::string path;
  OnCommand on_command;
  util::UniqueFd listener;
  guint accept_watch = 0;
  std::list<std::unique_ptr<Caller>> callers;

  // Callers go first because their sources point back at this object. The accept watch is removed
  // before its descriptor closes, and the name is unlinked last.
  ~Impl() {
    callers.clear();
    if (accept_watch) g_source_remove(accept_watch);
    listener.reset();
    ::unlink(path.c_str());
  }

  // Sends before removing, because removal destroys the caller and closes its descriptor. The
  // pointer is dangling afterwards, so callbacks must return without touching it.
  void answer(Caller* c, const std::expected<void, std::string>& outcome) {
    send_now(c->fd.get(), reply_text(outcome));
    callers.remove_if([c](const auto& held) { return held.get() == c; });
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Caller*>(data);
    Impl* self = c->owner;
    bool ended = false;
    char chunk[128];
    // Reads until the socket is drained or the text passes the limit. A read may start right at
    // the limit, so up to 128 bytes beyond it can be collected before read_command judges them.
    while (c->received.size() <= k_max_command_line) {
      const ssize_t n = ::recv(c->fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        c->received.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;  // the caller stopped sending, or its connection failed
      break;
    }
    CommandRead read = read_command(c->received, ended);
    // Nothing decided yet: keep what came and wait for more bytes, the end of the stream or the
    // timer.
    if (!read) return G_SOURCE_CONTINUE;
    c->watch = 0;  // this source ends as the callback returns
    if (*read) {
      util::trace("instance command " + std::string(command_name(**read)));
      // The callback runs before the answer goes out, so the sender's wait includes it. It must
      // not destroy this channel, because self and c are both used afterwards.
      self->on_command(**read);
      self->answer(c, {});
    } else {
      util::trace("instance command refused: " + read->error());
      self->answer(c, std::unexpected(read->error()));
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean on_silent_caller(gpointer data) {
    auto* c = static_cast<Caller*>(data);
    // Cleared so that the destructor run by answer() leaves this timer alone; the return value
    // ends it.
    c->timer = 0;
    c->owner->answer(c, std::unexpected(std::string("no command came")));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_accept(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      util::UniqueFd fd(::accept4(self->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        break;  // nobody else waiting (or no descriptor free: the next caller tries again)
      }
      // Whoever can reach the socket is not yet trusted: only our own user may command us.
      const auto uid = peer_uid(fd.get());
      // Comes before the count of callers, so another user's connection does not take up one of
      // the eight places.
      if (!uid || *uid != ::geteuid()) {
        util::trace("instance channel refused uid=" + (uid ? std::to_string(*uid) : std::string("unknown")));
        send_now(fd.get(), reply_text(std::unexpected(std::string("not allowed"))));
        continue;
      }
      if (self->callers.size() >= k_max_callers) {
        send_now(fd.get(), reply_text(std::unexpected(std::string("busy"))));
        continue;
      }
      auto caller = std::make_unique<Caller>();
      Caller* c = caller.get();
      c->owner = self;
      c->fd = std::move(fd);
      // The sources keep the raw pointer. It stays good because the caller has its own allocation
      // and removes both sources as it is destroyed.
      c->watch = g_unix_fd_add(c->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, c);
      c->timer = g_timeout_add_seconds(k_caller_patience_s, on_silent_caller, c);
      self->callers.push_back(std::move(caller));
    }
    return G_SOURCE_CONTINUE;
  }
};

InstanceChannel::InstanceChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type that unique_ptr can delete.
InstanceChannel::~InstanceChannel() = default;

std::expected<std::unique_ptr<InstanceChannel>, std::string> InstanceChannel::listen(const std::string& path,
                                                                                    OnCommand on_command) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  // Non-blocking matters: on_accept loops until accept4 finds nobody waiting, and a blocking
  // socket would hang the main loop there.
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_says("socket"));
  // A socket left there is an instance's that died: the lock is ours now, so is the name.
  // Anything else by that name is left alone.
  struct stat st {};
  // lstat does not follow links, so a symbolic link by this name counts as not a socket. If
  // nothing is there, bind creates the name; it would fail on one that exists.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
      return std::unexpected(path + " is there and is not a socket of ours");
    if (::unlink(path.c_str()) != 0) return std::unexpected(errno_says(("unlink " + path).c_str()));
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->size) != 0)
    return std::unexpected(errno_says(("bind " + path).c_str()));
  // Nobody can connect before listen(), and from then on only our own user may.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 8) != 0) {
    // Composed before the unlink, which may change errno.
    std::string error = errno_says(("listen " + path).c_str());
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  // Created once the socket listens, so its destructor, which unlinks the path, does not run for
  // the failures above.
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->on_command = std::move(on_command);
  impl->listener = std::move(fd);
  impl->accept_watch = g_unix_fd_add(impl->listener.get(), G_IO_IN, &Impl::on_accept, impl.get());
  util::trace("instance channel " + path);
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(impl)));
}

std::expected<void, SendError> send_to_instance(const std::string& path, InstanceCommand command,
                                                std::chrono::milliseconds timeout) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(SendError{SendFailure::unreachable, address.error()});
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(SendError{SendFailure::unreachable, errno_says("socket")});
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address->addr), address->size) != 0) {
    // No socket, or one nobody listens on any more: no instance runs.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(SendError{SendFailure::not_running, {}});
    return std::unexpected(SendError{SendFailure::unreachable, errno_says(path.c_str())});
  }
  // In a shared temporary folder another user could have put a socket by our name.
  const auto uid = peer_uid(fd.get());
  if (!uid || *uid != ::geteuid())
    return std::unexpected(SendError{SendFailure::unreachable, path + " belongs to another user"});
  const std::string line = command_line_text(command);
  // An instance that refuses us may do so before it reads: its answer is still there to read.
  std::string send_error;
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
  // process. The failure is kept as detail in case no answer comes either.
  if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    send_error = errno_says("send");
  std::string answer;
  // One deadline for the whole answer. With a timeout of 2000 ms and a first piece after 1500, the
  // next poll waits 500 at most, and interrupted calls do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (answer.find('\n') == std::string::npos && answer.size() <= k_max_command_line) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(SendError{SendFailure::no_answer, {}});
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::unexpected(SendError{SendFailure::no_answer, {}});
    char chunk[128];
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // The instance closed the connection or reading failed; what has arrived so far is judged
    // below.
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  if (answer.empty()) return std::unexpected(SendError{SendFailure::no_answer, send_error});
  // Just the first line counts. If the connection closed before a newline, find gives npos and
  // substr takes the whole text.
  if (auto r = read_reply(answer.substr(0, answer.find('\n'))); !r)
    return std::unexpected(SendError{SendFailure::refused, r.error()});
  return {};
}

}  // namespace tavrino::app
