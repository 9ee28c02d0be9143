#include "recorder/recorder_thread.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "color/nv12.hpp"
#include "recorder/audio_inputs.hpp"
#include "recorder/encode_stage.hpp"
#include "recorder/event_log.hpp"
#include "recorder/mp4_writer.hpp"
#include "recorder/session_rules.hpp"
#include "util/thread_name.hpp"
#include "util/trace.hpp"

namespace tavrino::recorder {

std::atomic<bool> g_keystroke_shortcuts_only{true};

namespace {

using Clock = std::chrono::steady_clock;

// Takes input events until every sender is gone: clicks into the log (and onto the screen),
// keys only towards captions; nothing while paused.
void input_event_loop(InputChannel::Receiver rx, EventLog& log, const OverlaySink& overlay) {
  util::name_this_thread(util::ThreadRole::input_events);
  InputEvent ev;
  while (true) {
    auto st = rx.recv(ev, std::chrono::milliseconds(200));
    if (st == InputChannel::Receiver::RecvResult::disconnected) return;
    if (st != InputChannel::Receiver::RecvResult::item) continue;
    if (auto* click = std::get_if<ClickInput>(&ev)) {
      if (log.add_click(click->button, click->x, click->y) && overlay.show_clicks && overlay.click)
        overlay.click(*click);
    } else if (auto* key = std::get_if<KeyInput>(&ev)) {
      if (!log.paused() && overlay.show_keystrokes && overlay.key) overlay.key(*key);
    }
  }
}

void cursor_sampler_loop(std::stop_token stop, EventLog& log,
                         std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> read) {
  util::name_this_thread(util::ThreadRole::cursor_sampler);
  auto next = Clock::now();
  while (!stop.stop_requested()) {
    if (log.active_ms()) {
      if (auto p = read()) log.add_cursor_sample(p->first, p->second);
    }
    next += std::chrono::milliseconds(33);
    std::this_thread::sleep_until(next);
  }
}

// The three input threads of a recording. stop() ends them in order (the hook and the sampler
// first, then the channel is disconnected and the event thread drains it); the destructor does
// the same on any other way out, so an exception never leaves a joinable thread behind.
struct InputThreads {
  std::jthread events;
  std::jthread sampler;
  std::unique_ptr<InputHook> hook;

  void stop() {
    if (sampler.joinable()) sampler.request_stop();
    hook.reset();
    if (sampler.joinable()) sampler.join();
    set_input_sender(nullptr);
    if (events.joinable()) events.join();
  }
  ~InputThreads() { stop(); }
};

}  // namespace

RecordingOutcome run_recorder(RecorderParams p, const RecorderPlatform& platform) {
  RecordingOutcome outcome;
  outcome.video_path = p.output_path;
  auto report = [&](const RecordingOutcome& o) {
    if (p.finished) p.finished(o);
  };

  // Set-up.
  std::uint32_t width = 0, height = 0;
  std::int32_t origin_x = 0, origin_y = 0;
  if (auto* area = std::get_if<capture::AreaTarget>(&p.target)) {
    width = area->width;
    height = area->height;
    origin_x = area->x;
    origin_y = area->y;
  } else if (auto* win = std::get_if<capture::WindowTarget>(&p.target)) {
    width = win->width;
    height = win->height;
    if (auto o = platform.window_origin(win->window)) std::tie(origin_x, origin_y) = *o;
  }

  auto grabber = platform.open_grabber(p.target, p.draw_mouse);
  // Opening the sound may wait for a slow server; a stop meanwhile cuts it short.
  AudioInputs audio(p.record_system_audio, p.audio_device, p.stop.get());

  const bool with_audio = audio.any();
  auto writer = open_writer(p.output_path, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), p.fps,
                            p.bitrate, with_audio);
  if (!writer) {
    audio.stop();
    outcome.error = writer.error();
    report(outcome);
    return outcome;
  }
  if (!grabber) {
    // The writer exists, so the (empty) file is finalized like any other failed recording.
    (void)finalize(std::move(*writer));
    audio.stop();
    outcome.error = grabber.error();
    report(outcome);
    return outcome;
  }

  g_keystroke_shortcuts_only.store(p.keystroke_shortcuts_only);
  EventLog log(std::nullopt);  // records from the first frame on
  auto [sender, receiver] = InputChannel::make(k_input_channel_capacity);
  set_input_sender(std::move(sender));
  InputThreads input;
  input.events = std::jthread(input_event_loop, std::move(receiver), std::ref(log), std::cref(p.overlay));
  input.sampler = std::jthread(cursor_sampler_loop, std::ref(log), platform.make_pointer_reader());
  input.hook = platform.start_input_hook();  // returns once listening

  // Frame loop. Every frame is placed by the active recording time at which it was grabbed
  // (wall clock minus pauses, the same clock the event log uses), so the video lasts as long as
  // the recording did even when frames come late. The log and the sound start at the instant of
  // the first frame.
  const FrameTiming timing = frame_timing(p.fps);
  // Converted frames may wait for the encoder (see encode_queue_depth), so a keyframe or a busy
  // moment costs no frame interval; the encoder steps to a cheaper setting when they pile up.
  EncodeStage encoder(**writer, encode_queue_depth(p.fps), p.test_audio_write_fault);
  std::uint64_t repeats = 0;  // frames in which nothing changed: no conversion, the last picture again
  std::optional<std::uint64_t> last_slot;
  std::uint64_t submitted = 0;
  std::uint64_t missed = 0;  // frame slots left to the previous frame because a frame came late
  bool was_paused = false;
  std::optional<std::string> loop_error;
  const auto t0 = Clock::now();
  log.start(t0);
  audio.start(t0);
  util::trace("recorder started");  // input and sound count from here
  // Unpaced (test builds only): frames as fast as they come, each one interval after the last.
  auto active_at = [&](Clock::time_point now) -> std::chrono::nanoseconds {
    if (!p.paced) return timing.interval * static_cast<std::int64_t>(submitted);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(log.active_so_far_ms(now)));
  };
  while (true) {
    if (p.stop->load()) break;
    const bool paused = p.pause->load();
    if (paused != was_paused) {
      const auto now = Clock::now();
      if (paused) {
        log.pause(now);
        audio.pause(now);
      } else {
        log.resume(now);
        audio.resume(now);
      }
      if (paused) {
        was_paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        continue;
      }
      was_paused = false;
    } else if (paused) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      continue;
    }

    const auto frame_start = Clock::now();
    const std::chrono::nanoseconds active = active_at(frame_start);
    const std::uint64_t slot = frame_slot(active, timing.interval, last_slot);
    auto view = (*grabber)->grab_view();
    if (!view) {
      loop_error = view.error();
      break;
    }
    if (p.test_frame_delay.count() > 0) std::this_thread::sleep_for(p.test_frame_delay);
    // Converted straight from the grabber's image into the picture the encoder reads.
    const bool repeat = !view->changed && submitted > 0;
    if (!repeat) {
      const Nv12Target pic = encoder.next_video_frame();
      color::bgra_to_nv12(*view, pic.y, pic.y_stride, pic.uv, pic.uv_stride);
    }
    auto& chunk = encoder.next_audio_buffer();
    // The sound captured up to the instant of this frame, continuing the audio track.
    if (with_audio) audio.mix_until(active, chunk);
    else chunk.clear();
    if (last_slot) missed += slot - *last_slot - 1;
    last_slot = slot;
    const std::int64_t time = static_cast<std::int64_t>(slot) * timing.duration_100ns;
    if (repeat) {
      encoder.submit_repeat(time, timing.duration_100ns);
      ++repeats;
    } else {
      encoder.submit(time, timing.duration_100ns);
    }
    ++submitted;
    if (auto e = encoder.error()) {  // a video write failed a few frames ago
      loop_error = e;
      break;
    }
    if (auto_stop_reached(recorded_through(slot, timing.interval), p.auto_stop_minutes)) break;
    if (p.paced) {
      // Sleep until the active time reaches the next slot.
      const auto now = Clock::now();
      const auto ahead = recorded_through(slot, timing.interval) - active_at(now);
      if (ahead.count() > 0) std::this_thread::sleep_until(now + ahead);
    }
  }

  // The recording's active time when it stopped (finishing the file is not part of it).
  const std::chrono::nanoseconds active_at_stop = active_at(Clock::now());

  // Shutdown, in order: the file first, then the input threads, then sound, then the sidecar.
  encoder.drain();
  if (!loop_error) loop_error = encoder.error();
  if (with_audio && last_slot) {
    // The sound runs to the end of the last frame.
    std::vector<std::int16_t> tail;
    audio.finish(recorded_through(*last_slot, timing.interval), tail);
    encoder.write_final_audio(tail);
  }
  const EncodeStage::AudioFailures audio_failures = encoder.audio_failures();
  if (auto f = finalize(std::move(*writer)); !f && !loop_error) loop_error = f.error();
  input.stop();
  EventLog::Contents events = log.take();
  audio.stop();
  const AudioInputs::Losses lost = audio.losses();
  outcome.microphone_lost = lost.microphone;
  outcome.system_sound_lost = lost.system_sound;
  outcome.sound_server_lost = lost.server;
  const AudioInputs::Opening& opened = audio.opening();
  outcome.microphone_missing = opened.microphone_missing;
  outcome.system_sound_missing = opened.system_sound_missing;
  outcome.microphone_substitute = opened.microphone_substitute;
  outcome.audio_write_failures = audio_failures.count;
  outcome.audio_write_error = audio_failures.first;

  outcome.error = loop_error;
  const std::uint64_t written = encoder.written();
  outcome.frames = written;
  // The video's own length: through the last frame's slot when every frame reached the file.
  const std::chrono::nanoseconds video_length =
      written == submitted && last_slot ? recorded_through(*last_slot, timing.interval)
                                        : timing.interval * static_cast<std::int64_t>(written);
  outcome.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(video_length).count());
  if (written > 0 && (p.write_events || !events.clicks.empty())) {
    // The sidecar lasts as long as the video it belongs to (finishing the file is not recorded).
    StoredEvents stored{outcome.duration_ms,  width, height, origin_x, origin_y, std::move(events.clicks),
                        std::move(events.cursor_samples), platform.clicks_complete};
    auto path = events_path_for(p.output_path);
    if (auto wrote = write_events_file(path, stored)) outcome.events_path = path;
    else outcome.events_error = wrote.error();
  }
  util::trace("recorder frames=" + std::to_string(written) + " missed=" + std::to_string(missed) +
              " active_ms=" +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(active_at_stop).count()) +
              " video_ms=" + std::to_string(outcome.duration_ms) + " paused_ms=" +
              std::to_string(whole_ms(events.paused_ms)) + " repeats=" + std::to_string(repeats) +
              " speed_ups=" + std::to_string(encoder.speed_ups()) + " engine=" + (*grabber)->engine() +
              (with_audio ? " audio" : "") + " audio_write_failures=" + std::to_string(audio_failures.count));
  report(outcome);
  return outcome;
}

}  // namespace tavrino::recorder
