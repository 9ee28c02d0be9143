// A small program that plays an installed build in the updater's swap tests. Each copy is built
// with its own name, so the bytes differ and the log tells which build ran.
//
// On start it appends "{build} start {pid} {monotonic ns} {session id} {descriptors above 2}
// {1 when stdin, stdout and stderr are /dev/null, else 0}" to $TAVRINO_UPDATE_PROBE_LOG. With
// "--hold" it then stays until its standard input closes, appends the same fields with "exit"
// and exits; without, it exits at once.
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifndef UPDATE_PROBE_BUILD
#error "UPDATE_PROBE_BUILD names the build"
#endif

namespace {

int inherited_descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(dir)) ++count;
  }
  closedir(dir);
  return count;
}

bool null_stdio() {
  for (const char* link : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
    char target[64] = {};
    if (readlink(link, target, sizeof target - 1) < 0 || std::strcmp(target, "/dev/null") != 0) return false;
  }
  return true;
}

void log_line(const char* what) {
  const char* path = std::getenv("TAVRINO_UPDATE_PROBE_LOG");
  if (!path) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%s %s %d %lld %d %d %d\n", UPDATE_PROBE_BUILD, what,
                              static_cast<int>(getpid()), static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                              static_cast<int>(getsid(0)), inherited_descriptors(), null_stdio() ? 1 : 0);
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(n)) != n) std::perror("update_probe: write");
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  log_line("start");
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    log_line("exit");
  }
  return 0;
}
