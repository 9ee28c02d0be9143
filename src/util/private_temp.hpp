#pragma once
// Private temporary folders and the removal of stale ones.
//
// Contract:
//  - A PrivateFolder is made with mkdtemp (mode 0700, a name no one can predict or take first,
//    so nothing planted in a shared temporary folder can stand in its way) and removed with
//    everything in it when its owner goes, on every path, unless kept.
//  - remove_stale_leftovers removes only entries of this user that are not links, named as ours
//    (private_temp_rules) and stale: a running process's folders, a second instance's included,
//    are never touched. Errors are ignored; blocking, callable from any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/private_temp_rules.hpp"

namespace tavrino::util {

class PrivateFolder {
 public:
  // `parent`/`name_template` (ending in "XXXXXX"). Error: "{path}: {system text}".
  static std::expected<PrivateFolder, std::string> make(const std::filesystem::path& parent,
                                                        const std::string& name_template);
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  const std::filesystem::path& path() const { return path_; }
  // The folder stays when this owner goes.
  std::filesystem::path keep();

 private:
  explicit PrivateFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_folder();

// Whether the process runs (this one always does).
bool process_running(pid_t pid);

// The stale entries of `folder`, as `owner_of` names them, removed; returns their names.
std::vector<std::string> remove_stale_leftovers(const std::filesystem::path& folder,
                                                LeftoverOwner (*owner_of)(std::string_view));

}  // namespace tavrino::util
