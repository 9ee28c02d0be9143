#include "util/thread_name.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <string>

namespace tavrino::util {

void name_this_thread(ThreadRole role) {
  const std::string name(thread_info(role).name);
  (void)pthread_setname_np(pthread_self(), name.c_str());  // best effort
}

void lower_this_thread_priority(int steps) {
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(nice + steps, 19));
  // A lower weight alone still lets the thread preempt a busier one each time it wakes; batch
  // threads never preempt on waking, so the frame loop is not put off by an encoder taking the
  // next picture.
  if (::sched_getscheduler(self) == SCHED_OTHER) {
    const sched_param none{};
    (void)::sched_setscheduler(self, SCHED_BATCH, &none);
  }
}

}  // namespace tavrino::util
