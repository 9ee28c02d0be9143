#include "util/posted_message.hpp"

namespace tavrino::util {

void MessageQueue::post(Message m) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // m and its payload are freed here
    bool was_empty = queue_.empty();
    queue_.push_back(std::move(m));
    if (was_empty) wake = wake_;
  }
  if (wake) wake();
}

std::deque<Message> MessageQueue::take_all() {
  std::lock_guard lock(mutex_);
  std::deque<Message> out;
  out.swap(queue_);
  return out;
}

std::optional<Message> MessageQueue::take_one() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Message m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void MessageQueue::set_wakeup(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void MessageQueue::close() {
  std::deque<Message> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_ = nullptr;
  dropped.swap(queue_);
}

MessageQueue& main_queue() {
  // Never destroyed: a detached worker may still post while the process exits.
  static MessageQueue* const q = new MessageQueue();
  return *q;
}

}  // namespace tavrino::util
