#pragma once
// Messages posted by any thread to the main thread, in the order they were posted. A message is
// a value (the receiver's own copy); what it carries is freed on every path, including when the
// main loop has already ended and the message is never handled.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrino::util {

// Multi-producer queue drained by the main thread. `set_wakeup` installs the function that makes
// the main loop take what is queued; it is called (from the posting thread) whenever the queue
// goes from empty to non-empty.
template <typename M>
class MessageQueue {
 public:
  void post(M m) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // dropped here, with all it carries
      const bool was_empty = queue_.empty();
      queue_.push_back(std::move(m));
      if (was_empty) wake = wake_;
    }
    if (wake) wake();
  }

  std::deque<M> take_all() {
    std::lock_guard lock(mutex_);
    std::deque<M> out;
    out.swap(queue_);
    return out;
  }

  std::optional<M> take_one() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    M m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

  void set_wakeup(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }

  // After close() posts are dropped at once.
  void close() {
    std::deque<M> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_ = nullptr;
    dropped.swap(queue_);
  }

 private:
  std::mutex mutex_;
  std::deque<M> queue_;
  std::function<void()> wake_;
  bool closed_ = false;
};

}  // namespace tavrino::util
