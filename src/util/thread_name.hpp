#pragma once
// Every thread of the program, in one table: its name (as the system shows it), who starts and
// owns it, how it is stopped, and what it may touch. Each thread names itself first thing with
// name_this_thread. Threads of the libraries we use are theirs: GTK/WebKit's, x264's workers,
// PulseAudio's loop threads (one per sound input, owned by AudioInputs on the recorder thread,
// stopped when the source is dropped; their callbacks only feed the timeline mixer), and the data
// loop PipeWire's context starts beside tv-pipewire ("pw-data-loop"; our stream callbacks never
// run on it).
#include <array>
#include <cstdint>
#include <string_view>

namespace tavrino::util {

enum class ThreadRole : std::uint8_t {
  startup,        // start-up worker
  recorder,       // one recording's frame loop
  encoder,        // the encode stage behind the frame loop
  encoder_open,   // opens x264 a few steps nicer than the frame loop, then ends
  input_hook,     // XInput2 raw key and button events
  input_events,   // turns input events into clicks, rings and captions
  cursor_sampler, // cursor positions every 33 ms
  pipewire,       // a Wayland recording's PipeWire loop: the cast's streams into the grabber's images
  media_accept,   // the media listener's accept loop
  media_conn,     // one media connection
  theme_query,    // the settings-portal query's time limit
  mic_watch,      // keeps the list of microphones for the page
  editor_probe,   // probes a file the editor opens; the main thread waits for it
  editor_job,     // one trim, zoom or GIF job at a time
  voice_activity, // the microphone's loudness for the teleprompter's voice mode
  speech_follow,  // the recogniser for the teleprompter's speech follow
  addon_check,    // one speech add-on update check
  addon_download, // the speech add-on download and install (one at a time)
  update_check,   // one manual update check
  update_install, // the update download, verification and swap start (one at a time)
  count_,
};

struct ThreadInfo {
  ThreadRole role;
  std::string_view name;    // at most 15 bytes (the system's limit)
  std::string_view owner;   // who starts it and joins it
  std::string_view stops;   // how it is told to end
  std::string_view touches; // what it may use besides its own data
};

inline constexpr std::array<ThreadInfo, static_cast<std::size_t>(ThreadRole::count_)> k_threads{{
    {ThreadRole::startup, "tv-startup", "main (start_startup_worker); joined on quit",
     "stop token: the country lookup's transfer is aborted", "posts CountryFound"},
    {ThreadRole::recorder, "tv-recorder", "RecorderHandle (main's recording session)", "stop flag",
     "the recorded window, the MP4 file, the sidecar; posts RecordingEnded last"},
    {ThreadRole::encoder, "tv-encode", "EncodeStage (recorder thread)", "drain()", "the writer"},
    {ThreadRole::encoder_open, "tv-x264-open", "the x264 backend while opening", "ends by itself",
     "the encoder being opened"},
    {ThreadRole::input_hook, "tv-input-hook", "the recorder thread (InputThreads)", "eventfd wake",
     "the process-wide input slot (try-lock only)"},
    {ThreadRole::input_events, "tv-input-evt", "the recorder thread (InputThreads)",
     "the channel's senders are gone", "the EventLog; posts ClickRipple and KeyCaption"},
    {ThreadRole::cursor_sampler, "tv-cursor", "the recorder thread (InputThreads)", "stop token",
     "the EventLog"},
    {ThreadRole::pipewire, "tv-pipewire", "the cast grabber (open_cast_grabber on the recorder thread); joined by its "
     "destructor", "stop token + loop wake-up event",
     "its PipeWire connection and streams; the grabber's images and the CastCursor under their locks"},
    {ThreadRole::media_accept, "tv-media", "MediaListener (the web host)", "stop token + wake pipe",
     "the recordings it serves"},
    {ThreadRole::media_conn, "tv-media-conn", "the accept loop", "socket shut down", "one open file"},
    {ThreadRole::theme_query, "tv-theme", "the theme query on the main thread", "done flag", "nothing"},
    {ThreadRole::mic_watch, "tv-mics", "DeviceWatcher (the main window); joined when the window goes",
     "stop token + loop wake-up", "its list under a lock; asks the main loop for a push"},
    {ThreadRole::editor_probe, "tv-ed-probe", "the editor's open sequence, which joins it at once",
     "ends by itself", "the file it probes (read only)"},
    {ThreadRole::editor_job, "tv-ed-job", "EditorJobs (main's state); joined when a job ends or on quit",
     "stop flag: the job removes its partial file", "the source (read only), its output; posts EditorProgress and EditorDone"},
    {ThreadRole::voice_activity, "tv-vad", "VoiceWorker (main's teleprompter state); joined when the mode changes or on quit",
     "stop flag, polled every 40 ms", "its microphone stream; posts VoiceActivity and SpeechFallback"},
    {ThreadRole::speech_follow, "tv-speech", "VoiceWorker (main's teleprompter state); joined when the mode changes or on quit",
     "stop flag, polled at least every 80 ms",
     "its microphone stream, the recogniser library, the follow script under its lock; posts SpeechWaiting, SpeechWord "
     "and SpeechFallback"},
    {ThreadRole::addon_check, "tv-addon-check", "AddonJobs (main's state); joined when the next starts or on quit",
     "ends by itself; a quit flag ends its request early", "the add-on folder (read only); posts AddonUpdateChecked"},
    {ThreadRole::addon_download, "tv-addon-dl", "AddonJobs (main's state); joined when the next starts or on quit",
     "cancel flag, checked at every read", "the add-on folder, its work folder; posts AddonProgress and AddonDone"},
    {ThreadRole::update_check, "tv-upd-check", "UpdateJobs (main's state); joined when the next starts or on quit",
     "ends by itself; a quit flag ends its request early", "nothing; posts UpdateResult"},
    {ThreadRole::update_install, "tv-upd-install", "UpdateJobs (main's state); joined on quit",
     "ends by itself; a quit flag ends its download early",
     "the temporary folder's staging files, the swap script it starts; posts UpdateResult or the close"},
}};

constexpr const ThreadInfo& thread_info(ThreadRole r) { return k_threads[static_cast<std::size_t>(r)]; }

// Names the calling thread after its role.
void name_this_thread(ThreadRole role);

// Makes the calling thread `steps` nice values nicer (up to 19) and a batch thread (it never
// preempts another on waking); needs no privilege. Threads it starts afterwards inherit both.
void lower_this_thread_priority(int steps);

}  // namespace tavrino::util
