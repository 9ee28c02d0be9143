/*
 * Keeps a current list of microphone names by watching the PulseAudio server from a thread of its
 * own. libpulse callbacks set flags on the Worker, and its step() turns them into a connection, a
 * source query, a published list or a failure. A finished list goes through Impl::publish(), which
 * stores it under a mutex and calls on_change if it differs. Other threads touch only that stored
 * list, the atomic refresh flag and the loop's wake-up. The thread has to end before the loop is
 * freed.
 */
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "main/device_watcher.hpp"
#include "util/thread_name.hpp"

namespace tavrino::app {

namespace {

using Clock = std::chrono::steady_clock;

// As long as the recorder's own queries wait: a server that accepts but never answers.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
// Counted from the moment of failure. A server that never answers is given up after 2 s and tried
// again 5 s later, about 7 s after the first attempt.
constexpr auto kRetry = std::chrono::seconds(5);

struct LoopDeleter {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};

// The loop's thread alone touches the context; every callback only records what happened, and
// the loop acts on it between iterations, never from inside libpulse's own call stack.
class Worker {
 public:
  // `publish` runs on the loop's thread. `wanted` is held by reference, so the flag must outlive
  // the worker.
  Worker(pa_mainloop* loop, std::function<void(std::vector<std::string>)> publish, std::atomic<bool>& wanted)
      : loop_(loop), publish_(std::move(publish)), refresh_wanted_(wanted) {}
  // The callbacks hold a raw `this`, so they must be detached before the worker goes.
  ~Worker() { disconnect(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs until a stop is requested or the loop itself fails; in the latter case the last published
  // names stay. The stop callback wakes a poll that could otherwise sleep without limit.
  void run(std::stop_token stop) {
    std::stop_callback wake(stop, [this] { pa_mainloop_wakeup(loop_); });
    connect();
    while (!stop.stop_requested()) {
      step();
      // The timeout is in microseconds and -1 waits for ever. The longest one, about 5,001,000,
      // fits an int.
      if (pa_mainloop_prepare(loop_, static_cast<int>(timeout_usec())) < 0) return;
      // prepare() empties the wake-up pipe: a refresh or stop asked just before it would wait
      // for the next event, so wake the poll that follows ourselves.
      if (refresh_wanted_.load() || stop.stop_requested()) pa_mainloop_wakeup(loop_);
      if (pa_mainloop_poll(loop_) < 0) return;
      if (pa_mainloop_dispatch(loop_) < 0) return;
    }
  }

 private:
  void step() {
    const Clock::time_point now = Clock::now();
    // Failure comes first: fail() drops the context, so the other flags no longer mean anything.
    if (failed_ || (deadline_ && now >= *deadline_)) {
      fail();
      return;
    }
    // Subscribes before the first query, so a source that changes while the list is being read
    // still raises an event and a further query.
    if (ready_event_) {
      ready_event_ = false;
      pa_context_set_subscribe_callback(context_, &Worker::on_event, this);
      // The subscription's own answer is not needed: a failure shows as a failed context.
      if (pa_operation* op = pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
        pa_operation_unref(op);
      query_wanted_ = true;
    }
    if (list_done_) {
      list_done_ = false;
      release_query();
      publish_(input_device_names(pending_));
    }
    // exchange() reads and clears in one step, so a refresh asked just afterwards is kept for the
    // next round. Without a context it connects at once instead of waiting for the retry time.
    if (refresh_wanted_.exchange(false)) {
      if (context_) query_wanted_ = true;
      else connect();
    }
    if (!context_ && retry_at_ && now >= *retry_at_) connect();
    // One query runs at a time. Three events during a query leave the one flag set, so a single
    // further query follows it.
    if (query_wanted_ && ready_ && !query_) start_query();
  }

  // Chooses the retry time when there is no context, else the running deadline. With 500 ms left
  // it returns 501,000; when already late, 1,000.
  std::int64_t timeout_usec() const {
    std::optional<Clock::time_point> next = deadline_;
    if (!context_ && retry_at_) next = retry_at_;
    if (!next) return -1;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(*next - Clock::now()).count();
    return std::max<std::int64_t>(left, 0) + 1000;  // past the deadline, not just before it
  }

  void connect() {
    disconnect();
    retry_at_.reset();
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tavrino");
    if (!context_) {
      fail();
      return;
    }
    pa_context_set_state_callback(context_, &Worker::on_state, this);
    // Never start a server of our own: no server means no microphones.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      fail();
      return;
    }
    deadline_ = Clock::now() + kAnswerTimeout;
  }

  // Starts from an empty pending_, which on_source() fills one record at a time until the list
  // ends.
  void start_query() {
    query_wanted_ = false;
    pending_.clear();
    query_ = pa_context_get_source_info_list(context_, &Worker::on_source, this);
    if (!query_) {
      fail();
      return;
    }
    deadline_ = Clock::now() + kAnswerTimeout;
  }

  // Also clears the deadline, which covers either the connect or the query. Cancelling a running
  // operation keeps on_source() from being called for it later.
  void release_query() {
    if (query_) {
      if (pa_operation_get_state(query_) == PA_OPERATION_RUNNING) pa_operation_cancel(query_);
      pa_operation_unref(query_);
      query_ = nullptr;
    }
    deadline_.reset();
  }

  void disconnect() {
    release_query();
    if (context_) {
      // The callbacks come off first, because disconnecting changes the context's state and would
      // call on_state().
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    ready_ = ready_event_ = failed_ = list_done_ = query_wanted_ = false;
  }

  // Publishes an empty list, so names from a lost server do not linger. The retry is only
  // scheduled here, not run, so connect() may call this without recursion.
  void fail() {
    disconnect();
    publish_({});
    retry_at_ = Clock::now() + kRetry;
  }

  static void on_state(pa_context* c, void* ud) {
    auto* self = static_cast<Worker*>(ud);
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      self->ready_ = true;
      self->ready_event_ = true;
      self->deadline_.reset();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      self->failed_ = true;
    }
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* ud) {
    // The mask strips the kind of event, so a source that is new, changed or removed leads to the
    // same full query.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE)
      static_cast<Worker*>(ud)->query_wanted_ = true;
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* ud) {
    auto* self = static_cast<Worker*>(ud);
    // `eol` is 0 for a source, positive once after the last one and negative on an error.
    if (eol < 0) {
      self->failed_ = true;
    } else if (eol > 0) {
      self->list_done_ = true;
    } else if (info && info->name) {
      self->pending_.push_back(SourceRecord{info->name, info->description ? info->description : "",
                                            info->monitor_of_sink != PA_INVALID_INDEX});
    }
  }

  pa_mainloop* loop_;
  std::function<void(std::vector<std::string>)> publish_;
  std::atomic<bool>& refresh_wanted_;
  pa_context* context_ = nullptr;
  pa_operation* query_ = nullptr;
  std::vector<SourceRecord> pending_;
  std::optional<Clock::time_point> deadline_;  // of the connect or the running query
  std::optional<Clock::time_point> retry_at_;
  bool ready_ = false;
  bool ready_event_ = false;
  bool failed_ = false;
  bool list_done_ = false;
  bool query_wanted_ = false;
};

}  // namespace

struct DeviceWatcher::Impl {
  std::function<void()> on_change;
  mutable std::mutex mutex;
  std::vector<std::string> names;
  std::atomic<bool> refresh_wanted{false};
  std::unique_ptr<pa_mainloop, LoopDeleter> loop{pa_mainloop_new()};
  std::jthread thread;  // last: stopped and joined before the loop is freed

  // Called on the watcher's thread. The lock is released before on_change(), so that callback may
  // call names() without deadlock. An empty first list equals the initial one and reports nothing.
  void publish(std::vector<std::string> fresh) {
    {
      std::lock_guard lock(mutex);
      if (fresh == names) return;
      names = std::move(fresh);
    }
    on_change();
  }
};

DeviceWatcher::DeviceWatcher(std::function<void()> on_change) : impl_(std::make_unique<Impl>()) {
  impl_->on_change = std::move(on_change);
  if (!impl_->loop) return;  // out of memory: no microphones
  Impl* impl = impl_.get();
  // The raw pointer holds because the thread is joined before Impl is destroyed. The worker lives
  // inside the thread, so its disconnect happens there too.
  impl_->thread = std::jthread([impl](std::stop_token stop) {
    util::name_this_thread(util::ThreadRole::mic_watch);
    Worker worker(impl->loop.get(), [impl](std::vector<std::string> fresh) { impl->publish(std::move(fresh)); },
                  impl->refresh_wanted);
    worker.run(stop);
  });
}

DeviceWatcher::~DeviceWatcher() {
  // Not joinable when the loop could not be made, as no thread was started.
  if (impl_->thread.joinable()) {
    impl_->thread.request_stop();
    impl_->thread.join();
  }
}

std::vector<std::string> DeviceWatcher::names() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->names;
}

void DeviceWatcher::refresh() {
  // The flag is set before the wake-up; the other way round the loop could wake, see nothing to do
  // and sleep again.
  impl_->refresh_wanted.store(true);
  if (impl_->loop) pa_mainloop_wakeup(impl_->loop.get());
}

}  // namespace tavrino::app
