#pragma once
// The page commands that act on files, folders and addresses: copying recordings to the
// clipboard, moving them to the trash, opening folders, addresses and files with their default
// programs, and choosing the output folder. The rules are portable; the desktop does the work
// through ShellDesk (gtk_shell_actions.cpp on GTK).
//
// Everything here runs on the main thread. The clipboard, the trash and the folder picker block
// it while they run; the picker keeps the main loop serving timers and posted messages.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/app_state.hpp"
#include "recorder/recording_files.hpp"
#include "main/host_texts.hpp"

namespace tavrino::app {

// The desktop side. Every call is made on the main thread.
//  - copy_files_to_clipboard: offers the files as a file list (URIs) to paste; the error text
//    names the toolkit call that failed.
//  - move_to_trash: one file into the user's trash; the error text names the call and its message.
//  - open_path, open_uri: a file or folder, or an address, with its default program, without
//    waiting. open_path says whether a program took it (false: none opens that kind of file,
//    or it could not be started); open_uri's errors are ignored.
//  - pick_folder: a modal folder picker opened at `start`; nothing when cancelled or failed.
//  - pick_file: a modal file-open dialog titled `title` showing only files with one of the
//    `extensions` (no dot, any letter case) under the filter's name; nothing when cancelled.
//  - set_window_icon: the main window's icon, normal or recording variant.
//  - apply_theme: the window's light or dark look (the window paints its own background).
class ShellDesk {
 public:
  virtual ~ShellDesk() = default;
  virtual std::expected<void, std::string> copy_files_to_clipboard(const std::vector<std::string>& paths) = 0;
  virtual std::expected<void, std::string> move_to_trash(const std::string& path) = 0;
  virtual bool open_path(const std::string& path) = 0;
  virtual void open_uri(const std::string& uri) = 0;
  virtual std::optional<std::string> pick_folder(const std::string& start) = 0;
  virtual std::optional<std::string> pick_file(const std::string& title, const std::string& filter_name,
                                               const std::vector<std::string>& extensions) {
    (void)title, (void)filter_name, (void)extensions;
    return std::nullopt;
  }
  virtual void set_window_icon(bool recording) = 0;
  virtual void apply_theme(bool dark) = 0;
};

// The paths that name an existing regular file (symbolic links followed) with a recording
// extension: mp4, gif, webm, mkv in any letter case. Order kept.
std::vector<std::string> recording_files(const std::vector<std::string>& paths);

// What goes to the trash for the kept recordings: each one, and right after it its event
// sidecar (path + ".events.json") when that exists as a regular file.
std::vector<std::string> trash_list(const std::vector<std::string>& kept);

using recorder::FileId;
using recorder::file_id;

// recent_files without the entries that are one of the deleted files: the same path, or the
// same file under another name. Identities are read through `id_of` (file_id in the program),
// so the caller reads them before the files leave.
std::vector<std::string> recent_without(const std::vector<std::string>& recent, const std::vector<std::string>& deleted,
                                        const std::function<std::optional<FileId>(const std::string&)>& id_of);


// The folder to open for open_folder: a regular file's parent folder, else the path as received.
std::string folder_to_open(const std::string& path);

// Whether open_url may open `url`: exactly the maker's website address (no trailing slash in
// `maker_base`) or that address followed by "/" and anything.
bool url_may_open(const std::string& url, const std::string& maker_base);

// The commands. They set the status line where the command reports one and change the state;
// the caller saves and pushes the state as the result says.
struct ShellResult {
  bool save = false;
  bool push = false;
};
ShellResult copy_files(AppState& state, ShellDesk& desk, const std::vector<std::string>& paths, Language lang);
ShellResult delete_files(AppState& state, ShellDesk& desk, const std::vector<std::string>& paths, Language lang);
// open_folder and play_external say so in the status line when no program opened the folder or file;
// open_folder names a folder that is not there (the save folder as such) and why.
ShellResult open_folder(AppState& state, ShellDesk& desk, const std::string& path, Language lang);
void open_url(ShellDesk& desk, const std::string& url, const std::string& maker_base);
ShellResult play_external(AppState& state, ShellDesk& desk, const std::string& path, Language lang);
// The picked folder becomes the output folder only when it is a folder recordings can be written
// to; otherwise the status line says why, naming it.
ShellResult pick_output_dir(AppState& state, ShellDesk& desk, Language lang);

// Why `folder` is no folder to open or use (the system's words), or nothing when it is one.
std::optional<std::string> folder_problem(const std::string& folder);

}  // namespace tavrino::app
