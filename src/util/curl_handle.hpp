#pragma once
// What every libcurl caller of ours shares: the one-time global set-up, and the easy handle's
// owner.
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavrino::util {

// curl_global_init is not thread-safe and must run once per process, whichever worker first
// needs curl.
inline void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

}  // namespace tavrino::util
