#pragma once
// Names of our temporary folders and which leftovers of them are stale. Pure functions.
//
// Every temporary of ours lives in a folder made with mkdtemp whose name starts with the
// owner's process id: "tavrino-{pid}-{purpose}-XXXXXX" in the temporary folder, and
// ".{part}.new-{pid}-XXXXXX" beside an add-on part. So a leftover is known by its owner, and
// one is stale once that process is gone. Older builds used names without an owner
// ("tavrino_dl_{ns}", "tavrino_unzip_{ns}", ".{part}.new-{ns}"); those count as stale once
// nothing in them has changed for a while.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace tavrino::util {

// The mkdtemp template for a private folder in the temporary folder.
std::string private_temp_template(pid_t pid, std::string_view purpose);
// The mkdtemp template for a part's staging folder beside `part` ("engine", "vi", ...).
std::string staging_template(std::string_view part, pid_t pid);

struct LeftoverOwner {
  enum class Kind { not_ours, process, unrecorded } kind = Kind::not_ours;
  pid_t pid = 0;  // for `process`
  bool operator==(const LeftoverOwner&) const = default;
};

// A name found in the temporary folder: ours with its owner, an older build's, or not ours.
// The older updater's "tavrino_new_{pid}", "tavrino_pkg_{pid}.zip", "tavrino_upd_{pid}.sh"
// name their owner too.
LeftoverOwner temp_leftover_owner(std::string_view name);
// A name found beside the add-on's parts (also the ".old" a swap sets aside).
LeftoverOwner staging_leftover_owner(std::string_view name);

// The builds that made unrecorded names gave up a download after 45 s without data, so a
// folder untouched for this long belongs to no running job.
inline constexpr std::chrono::minutes k_unrecorded_quiet_limit{10};

// Whether a leftover may be removed: never someone else's; one with an owner once that process
// is gone; an unrecorded one once unchanged for the quiet limit.
bool is_stale_leftover(const LeftoverOwner& owner, bool owner_running, std::chrono::seconds unchanged_for);

}  // namespace tavrino::util
