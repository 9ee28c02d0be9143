#pragma once
// The microphone names shown by the main page, kept ready so that the main thread never waits
// for the sound server (the backend is pulse_device_watcher.cpp).
//
// Threads: one std::jthread per watcher runs a PulseAudio main loop of its own with one
// connection subscribed to source events. Each source event, and each refresh(), reads the
// source list again. names() and refresh() may be called from any thread; they take one short
// lock or set a flag and never touch the server.
//
// Notification: `on_change` runs on the watcher's thread each time the cached list changes (the
// first successful read included). It must only hand the news on (post to the main loop); it
// must not call back into the watcher.
//
// The list: inputs only (sources that are not monitors), each named by its description, else its
// PulseAudio name, in the server's order; empty names and later exact duplicates are dropped.
//
// Errors: no server, a failed connection, or a connect or list query unanswered after 2 s (a
// frozen server) make the list empty. The watcher connects again 5 s later, or at the next
// refresh(), whichever comes first.
//
// Lifetime: construction starts the thread and returns at once (the first list arrives later);
// destruction wakes the loop and joins the thread without waiting for the server: a pending
// connect or query is abandoned.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrino::app {

class DeviceWatcher {
 public:
  explicit DeviceWatcher(std::function<void()> on_change);
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  std::vector<std::string> names() const;
  void refresh();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One source as the server reports it.
struct SourceRecord {
  std::string name;
  std::string description;
  bool monitor = false;
};

// The list rule above.
std::vector<std::string> input_device_names(const std::vector<SourceRecord>& sources);

}  // namespace tavrino::app
