/*
 * Carries out the page's commands on files, folders and addresses: plain rules check or narrow the
 * paths, then the desk does the work. The ShellResult tells the caller whether to save the config
 * and push the state; a default one asks for neither. Deleting has the longest path: it filters
 * the paths, reads file identities, trashes each recording with its sidecar, then prunes the
 * recent list by what really moved.
 */
#include "main/shell_actions.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>

#include "main/host_texts.hpp"
#include "recorder/event_log.hpp"
#include "recorder/recording_files.hpp"

namespace tavrino::app {

namespace {

using recorder::has_recording_extension;
using recorder::is_regular_file;

std::string sidecar_of(const std::string& video) { return recorder::events_path_for(video).string(); }

// Compares by text without touching the disk, so it still works for files already gone:
// "/v/./a.mp4" equals "/v/a.mp4". Links are not resolved here; the identity check in
// recent_without covers those.
bool same_path(const std::string& a, const std::string& b) {
  return a == b || std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

}  // namespace

std::vector<std::string> recording_files(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const auto& p : paths)
    if (has_recording_extension(p) && is_regular_file(p)) kept.push_back(p);
  return kept;
}

std::vector<std::string> trash_list(const std::vector<std::string>& kept) {
  std::vector<std::string> list;
  for (const auto& p : kept) {
    list.push_back(p);
    if (is_regular_file(sidecar_of(p))) list.push_back(sidecar_of(p));
  }
  return list;
}


std::vector<std::string> recent_without(const std::vector<std::string>& recent, const std::vector<std::string>& deleted,
                                        const std::function<std::optional<FileId>(const std::string&)>& id_of) {
  std::vector<std::optional<FileId>> deleted_ids;
  for (const auto& d : deleted) deleted_ids.push_back(id_of(d));
  std::vector<std::string> out;
  for (const auto& entry : recent) {
    const auto entry_id = id_of(entry);
    bool gone = false;
    // deleted_ids runs parallel to deleted, so index i names the same file in both. Identities
    // count only when both could be read; otherwise two unreadable files would look like one, and
    // the path alone decides.
    for (std::size_t i = 0; i < deleted.size() && !gone; ++i)
      gone = same_path(entry, deleted[i]) || (entry_id && deleted_ids[i] && *entry_id == *deleted_ids[i]);
    if (!gone) out.push_back(entry);
  }
  return out;
}


std::string folder_to_open(const std::string& path) {
  if (!is_regular_file(path)) return path;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name lives in the working folder.
  return parent.empty() ? std::string(".") : parent.string();
}

bool url_may_open(const std::string& url, const std::string& maker_base) {
  if (maker_base.empty()) return false;
  // The character right after the base must be a slash: with a base of 20 characters that is index
  // 20. A bare prefix test would also accept a longer host name that merely begins with the base.
  // The empty base is turned away first, as every address starts with it.
  return url == maker_base || (url.size() > maker_base.size() && url.starts_with(maker_base) &&
                               url[maker_base.size()] == '/');
}

ShellResult copy_files(AppState& state, ShellDesk& desk, const std::vector<std::string>& paths, Language lang) {
  const auto kept = recording_files(paths);
  if (kept.empty()) {
    state.status_msg = std::string(host_text(HostText::no_valid_files, lang));
    return {.save = false, .push = true};
  }
  auto done = desk.copy_files_to_clipboard(kept);
  state.status_msg = done ? host_text(HostText::files_copied, lang, kept.size()) : done.error();
  return {.save = false, .push = true};
}

ShellResult delete_files(AppState& state, ShellDesk& desk, const std::vector<std::string>& paths, Language lang) {
  const auto kept = recording_files(paths);
  // Identities are read while the files are still in place.
  std::map<std::string, std::optional<FileId>> ids;
  // emplace keeps the first reading, so a path that is both deleted and in the recent list is held
  // once. id_of answers from this map alone and never goes back to the disk.
  for (const auto& p : kept) ids.emplace(p, file_id(p));
  for (const auto& p : state.config.recent_files) ids.emplace(p, file_id(p));
  auto id_of = [&ids](const std::string& p) -> std::optional<FileId> {
    auto it = ids.find(p);
    return it == ids.end() ? std::nullopt : it->second;
  };

  std::vector<std::string> moved;
  std::optional<std::string> failure;
  for (const auto& video : kept) {
    for (const auto& item : trash_list({video})) {
      if (auto r = desk.move_to_trash(item); !r) {
        failure = r.error();
        break;
      }
      // A recording counts as moved once it is in the trash itself, even if its sidecar then
      // fails. If the second of three recordings fails at its sidecar, the first two leave the
      // recent list, the third is not tried, and the status line shows the error.
      if (item == video) moved.push_back(video);
    }
    if (failure) break;
  }

  const auto before = state.config.recent_files;
  state.config.recent_files = recent_without(before, moved, id_of);
  const bool changed = state.config.recent_files != before;
  if (failure) {
    // What did move is no longer listed; the rest stays as it was.
    state.status_msg = *failure;
    return {.save = changed, .push = true};
  }
  state.status_msg = host_text(HostText::files_trashed, lang, kept.size());
  return {.save = true, .push = true};
}

std::optional<std::string> folder_problem(const std::string& folder) {
  std::error_code ec;
  const auto st = std::filesystem::status(folder, ec);
  // A path that is missing or cannot be read ends here with the system's text; one that exists but
  // is no folder gets the "not a directory" text below.
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(st)) return std::make_error_code(std::errc::not_a_directory).message();
  return std::nullopt;
}

ShellResult open_folder(AppState& state, ShellDesk& desk, const std::string& path, Language lang) {
  const std::string folder = folder_to_open(path);
  // A folder that is not there is said as such, not taken for a desktop without a file manager.
  if (!folder.empty()) {
    if (auto problem = folder_problem(folder)) {
      // Only the wording depends on this: the save folder is named as such when the path matches
      // the configured one character for character.
      const bool save_folder = !state.config.output_dir.empty() && folder == state.config.output_dir;
      state.status_msg = host_text(save_folder ? HostText::save_folder_not_opened : HostText::folder_not_opened, lang,
                                   folder, *problem);
      return {.push = true};
    }
  }
  if (desk.open_path(folder)) return {};
  state.status_msg = host_text(HostText::no_file_manager, lang);
  return {.push = true};
}

void open_url(ShellDesk& desk, const std::string& url, const std::string& maker_base) {
  if (url_may_open(url, maker_base)) desk.open_uri(url);
}

ShellResult play_external(AppState& state, ShellDesk& desk, const std::string& path, Language lang) {
  if (desk.open_path(path)) return {};
  state.status_msg = host_text(HostText::no_video_player, lang);
  return {.push = true};
}

ShellResult pick_output_dir(AppState& state, ShellDesk& desk, Language lang) {
  auto picked = desk.pick_folder(state.config.output_dir);
  if (!picked) return {};
  // Recordings could not be written there: the folder in use stays.
  auto problem = folder_problem(*picked);
  // Creating files in a folder takes both write and search permission, hence the two flags. The
  // check runs only when folder_problem found nothing, and errno is read straight after the failed
  // call, before anything can change it.
  if (!problem && ::access(picked->c_str(), W_OK | X_OK) != 0) problem = std::generic_category().message(errno);
  if (problem) {
    state.status_msg = host_text(HostText::save_folder_not_usable, lang, *picked, *problem);
    return {.push = true};
  }
  state.config.output_dir = *picked;
  return {.save = true, .push = true};
}

}  // namespace tavrino::app
