// The program's thread table: every role has one entry, in order, with a name the system keeps
// whole and no two threads alike.
#include <gtest/gtest.h>

#include <pthread.h>

#include <set>
#include <string>
#include <thread>

#include "util/thread_name.hpp"

namespace tavrino::util {
namespace {

TEST(ThreadTable, EveryRoleNamedOnceAndWhole) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < k_threads.size(); ++i) {
    const ThreadInfo& t = k_threads[i];
    EXPECT_EQ(static_cast<std::size_t>(t.role), i) << t.name;
    EXPECT_FALSE(t.name.empty());
    EXPECT_LE(t.name.size(), 15u) << t.name;  // longer names are refused by the system
    EXPECT_FALSE(t.owner.empty() || t.stops.empty() || t.touches.empty()) << t.name;
    EXPECT_TRUE(names.insert(t.name).second) << "twice: " << t.name;
  }
  // A thread shows its role's name.
  std::string seen;
  std::thread([&] {
    name_this_thread(ThreadRole::recorder);
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "tv-recorder");
}

}  // namespace
}  // namespace tavrino::util
