#pragma once
// Messages posted by any thread to the main thread. A payload is owned by the message; the
// receiver takes it and it is freed on every path, including when the main loop has already
// ended and the message is never handled.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrino::util {

struct Payload {
  virtual ~Payload() = default;
};

struct Message {
  std::uint32_t id = 0;
  std::int64_t wparam = 0;
  std::int64_t lparam = 0;
  std::unique_ptr<Payload> payload;
};

// Multi-producer queue drained by the main thread. `set_wakeup` installs the function that
// makes the main loop call `take_all`; it is called (from the posting thread) whenever the queue
// goes from empty to non-empty.
class MessageQueue {
 public:
  void post(Message m);
  std::deque<Message> take_all();
  std::optional<Message> take_one();
  void set_wakeup(std::function<void()> wake);
  // After close() posts are dropped (their payloads freed at once).
  void close();

 private:
  std::mutex mutex_;
  std::deque<Message> queue_;
  std::function<void()> wake_;
  bool closed_ = false;
};

// The process-wide queue of the main window.
MessageQueue& main_queue();

template <typename T>
T* payload_as(const Message& m) {
  return dynamic_cast<T*>(m.payload.get());
}

}  // namespace tavrino::util
