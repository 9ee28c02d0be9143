#pragma once
// The per-user folders of the freedesktop base directory conventions, read fresh from the
// environment on every call (tests and the desktop may change it; nothing is cached).
#include <filesystem>
#include <optional>
#include <string>

namespace tavrino::config::detail {

// The variable's value when it is set and not empty.
std::optional<std::string> env_value(const char* name);

// $XDG_CONFIG_HOME when set and not empty, else $HOME/.config; nothing without either.
std::optional<std::filesystem::path> xdg_config_home();

// XDG_VIDEOS_DIR from user-dirs.dirs in the config home, with $HOME expanded; nothing when the
// file, the entry or a needed $HOME is missing, or the result is not an absolute path.
std::optional<std::filesystem::path> xdg_videos_dir();

}  // namespace tavrino::config::detail
