#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "updater/updater.hpp"
#include "util/private_temp.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tavrino::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_swap_script = R"SH(#!/bin/sh
# Puts a downloaded Tavrino in place once the running one has exited, then starts it.
# Arguments: the installed file, the staged build, the process to wait for, this script.
target=$1
staged=$2
wait_pid=$3
self=$4

# A process that has exited but is not reaped yet counts as gone.
alive() {
  kill -0 "$1" 2>/dev/null || return 1
  if [ -r "/proc/$1/stat" ] && IFS= read -r state < "/proc/$1/stat"; then
    case ${state##*) } in Z*|X*) return 1 ;; esac
  fi
  return 0
}

pause() { sleep "$1" 2>/dev/null || sleep 1; }

i=0
while [ "$i" -lt 50 ] && alive "$wait_pid"; do
  pause 0.15
  i=$((i + 1))
done

# Written beside the installed file and renamed over it: a crash or a full disk leaves the old
# build or the new one, never a mix.
next="$target.new.$$"
i=0
while [ "$i" -lt 10 ]; do
  if cp -p -- "$staged" "$next" && { sync -- "$next" 2>/dev/null || sync; } && mv -f -- "$next" "$target"; then
    sync -- "${target%/*}/" 2>/dev/null
    break
  fi
  rm -f -- "$next"
  pause 0.25
  i=$((i + 1))
done

rm -f -- "$staged"
"$target" </dev/null >/dev/null 2>&1 &
rm -f -- "$self"
# The private folder the program staged in, once empty.
dir=${self%/*}
case ${dir##*/} in tavrino-*-update-*) rmdir -- "$dir" 2>/dev/null ;; esac
)SH";

std::unexpected<std::string> system_error(int err) { return std::unexpected(util::errno_text(err)); }

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new file in our private folder; the error names it.
std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const auto failed = [&](int err) { return std::unexpected("Cannot write " + path.string() + ": " + util::errno_text(err)); };
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return failed(errno);
  if (auto ok = write_all(fd.get(), bytes); !ok) return std::unexpected("Cannot write " + path.string() + ": " + ok.error());
  if (::fchmod(fd.get(), mode) != 0) return failed(errno);
  if (fd.close() != 0) return failed(errno);
  return {};
}

// The swap renames a new file into the folder, so the folder itself must take new files.
std::expected<void, std::string> check_install_folder(const fs::path& folder) {
  std::string probe = (folder / ".tavrino_write_check_XXXXXX").string();
  util::UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
  if (!fd) {
    return std::unexpected("Cannot install update: no write access to " + folder.string() + ": " +
                           util::errno_text(errno));
  }
  ::unlink(probe.c_str());
  return {};
}

struct RemoveFile {
  fs::path path;
  ~RemoveFile() {
    if (!path.empty()) ::unlink(path.c_str());  // best effort
  }
};

struct ArchiveDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_error_text(zip_error_t* e) {
  return util::error_code_text(zip_error_strerror(e), static_cast<std::uint32_t>(zip_error_code_zip(e)));
}

// The program's bytes from the archive: the first matching entry, read no further than one
// byte past the cap. Nothing is written anywhere but memory.
std::expected<std::string, std::string> read_program_entry(const fs::path& archive) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveDiscard> z(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_text(&e);
    zip_error_fini(&e);
    return std::unexpected(text);
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name) return std::unexpected(zip_error_text(zip_get_error(z.get())));
    if (!is_program_entry(name)) continue;
    std::unique_ptr<zip_file_t, EntryClose> in(zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0));
    if (!in) return std::unexpected(zip_error_text(zip_get_error(z.get())));
    std::string bytes;
    std::array<char, 65536> block;
    while (bytes.size() <= kExtractedMaxBytes) {
      const std::size_t want = std::min(block.size(), kExtractedMaxBytes + 1 - bytes.size());
      const zip_int64_t n = zip_fread(in.get(), block.data(), want);
      if (n < 0) return std::unexpected(zip_error_text(zip_file_get_error(in.get())));
      if (n == 0) break;
      bytes.append(block.data(), static_cast<std::size_t>(n));
    }
    return bytes;
  }
  return std::unexpected(std::string("Updated tavrino missing inside zip"));
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

std::string_view swap_script_text() { return k_swap_script; }

fs::path update_temp_dir() { return util::temp_folder(); }

std::expected<fs::path, std::string> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(util::error_code_text(ec.message(), static_cast<std::uint32_t>(ec.value())));
  return exe;
}

std::expected<StagedUpdate, std::string> stage_update(const AvailableUpdate& update, const InstallTarget& target,
                                                      const UpdateService& service) {
  std::error_code ec;
  const fs::path installed = fs::absolute(target.executable, ec);
  if (ec) return std::unexpected(util::error_code_text(ec.message(), static_cast<std::uint32_t>(ec.value())));
  struct stat st {};
  if (::stat(installed.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected("Cannot install update: " + installed.string() + " is not a file");
  if (auto ok = check_install_folder(installed.parent_path()); !ok) return std::unexpected(ok.error());

  auto bytes = https_get(service, update.url, kDownloadMaxBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() < kDownloadMinBytes) return std::unexpected(std::string("Downloaded update file is invalid"));
  if (sha256_hex(*bytes) != update.sha256)
    return std::unexpected(std::string("Downloaded update failed SHA-256 verification"));

  // A folder no one can predict or hold in advance; removed unless staging succeeds.
  auto folder = util::PrivateFolder::make(target.temp_dir, util::private_temp_template(target.pid, "update"));
  if (!folder) return std::unexpected("Cannot make a staging folder: " + folder.error());
  StagedUpdate staged{folder->path() / "tavrino_new", folder->path() / "tavrino_upd.sh"};
  const mode_t mode = st.st_mode & 07777;
  if (is_zip(*bytes)) {
    const RemoveFile archive{folder->path() / "tavrino_pkg.zip"};
    if (auto ok = write_new_file(archive.path, *bytes, 0600); !ok) return std::unexpected(ok.error());
    std::string().swap(*bytes);  // the archive is on disk now; do not hold it twice
    auto program = read_program_entry(archive.path);
    if (!program) return std::unexpected(program.error());
    if (program->size() > kExtractedMaxBytes || !is_native_executable(*program))
      return std::unexpected(std::string("Invalid extracted executable"));
    if (auto ok = write_new_file(staged.executable, *program, mode); !ok) return std::unexpected(ok.error());
  } else if (is_native_executable(*bytes)) {
    if (auto ok = write_new_file(staged.executable, *bytes, mode); !ok) return std::unexpected(ok.error());
  } else {
    return std::unexpected(std::string("Downloaded file is not a valid Linux executable"));
  }
  if (auto ok = write_new_file(staged.script, k_swap_script, 0700); !ok) return std::unexpected(ok.error());
  (void)folder->keep();  // the script's now; it removes the folder
  return staged;
}

std::expected<void, std::string> start_swap(const StagedUpdate& staged, const InstallTarget& target) {
  std::error_code ec;
  const fs::path installed = fs::absolute(target.executable, ec);
  if (ec) return std::unexpected(util::error_code_text(ec.message(), static_cast<std::uint32_t>(ec.value())));
  // The outer shell puts the script in the background and exits at once, so that the script
  // is nobody's child: it is not left for this process to reap, and it outlives it.
  const std::array<std::string, 8> args = {"sh",
                                           "-c",
                                           "/bin/sh \"$0\" \"$@\" &",
                                           staged.script.string(),
                                           installed.string(),
                                           staged.executable.string(),
                                           std::to_string(target.pid),
                                           staged.script.string()};
  std::array<char*, args.size() + 1> argv{};
  for (std::size_t i = 0; i < args.size(); ++i) argv[i] = const_cast<char*>(args[i].c_str());

  SpawnActions fa;
  SpawnAttributes sa;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // No terminal, no inherited descriptors (a held lock would make the new build believe
  // another copy runs), default signal handling. These calls return their error codes.
  int rc = 0;
  for (const int step : {posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0),
                         posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0),
                         posix_spawn_file_actions_adddup2(&fa.actions, 1, 2),
                         posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3),
                         posix_spawnattr_setflags(&sa.attributes,
                                                  POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
                         posix_spawnattr_setsigmask(&sa.attributes, &none),
                         posix_spawnattr_setsigdefault(&sa.attributes, &all)}) {
    if (rc == 0) rc = step;
  }
  if (rc != 0) return system_error(rc);

  pid_t shell = -1;
  rc = posix_spawn(&shell, "/bin/sh", &fa.actions, &sa.attributes, argv.data(), environ);
  if (rc != 0) return system_error(rc);
  int status = 0;
  while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

std::expected<void, std::string> install_update(const AvailableUpdate& update, const InstallTarget& target,
                                                const UpdateService& service) {
  auto staged = stage_update(update, target, service);
  if (!staged) return std::unexpected(staged.error());
  return start_swap(*staged, target);
}

}  // namespace tavrino::updater
