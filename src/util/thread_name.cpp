#include "util/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace tavrino::util {

void name_this_thread(ThreadRole role) {
  const std::string name(thread_info(role).name);
  (void)pthread_setname_np(pthread_self(), name.c_str());  // best effort
}

}  // namespace tavrino::util
