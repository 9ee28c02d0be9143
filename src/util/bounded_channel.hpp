#pragma once
// A bounded multi-producer channel: senders never block (a full channel drops the item), the
// receiver waits with a time-out, and the channel is disconnected once every sender is gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrino::util {

template <typename T>
class BoundedChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    Sender(const Sender& o) : Sender(o.state_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        --state_->senders;
      }
      state_->ready.notify_all();
    }
    // False when the channel is full (or its lock is busy and `wait_for_lock` is false).
    bool try_send(T item, bool wait_for_lock = true) {
      std::unique_lock lock(state_->mutex, std::defer_lock);
      if (wait_for_lock) lock.lock();
      else if (!lock.try_lock()) return false;
      if (state_->items.size() >= state_->capacity) return false;
      state_->items.push_back(std::move(item));
      lock.unlock();
      state_->ready.notify_one();
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    enum class RecvResult { item, timeout, disconnected };
    // Waits up to `timeout` for an item; disconnected once empty with no sender left.
    RecvResult recv(T& out, std::chrono::milliseconds timeout) {
      std::unique_lock lock(state_->mutex);
      state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
      if (!state_->items.empty()) {
        out = std::move(state_->items.front());
        state_->items.pop_front();
        return RecvResult::item;
      }
      return state_->senders == 0 ? RecvResult::disconnected : RecvResult::timeout;
    }

   private:
    std::shared_ptr<State> state_;
  };

  static std::pair<std::unique_ptr<Sender>, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>();
    s->capacity = capacity;
    return {std::make_unique<Sender>(s), Receiver(s)};
  }
};

}  // namespace tavrino::util
