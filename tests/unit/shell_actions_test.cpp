// Shell actions on real files in a temporary folder; the desktop (clipboard, trash, default
// programs, picker) is replaced at its boundary by a desk that records what it was asked and
// moves "trashed" files out of the way as a real trash does.
#include "main/shell_actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.hpp"

namespace tavrino::app {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text_file;

// Runs the copy, delete, open and pick-folder actions and checks each in up to three places: what
// the desk was asked to do, what changed in AppState (status text, recent files, output folder),
// and the push and save flags of the returned result. The desk logs its calls in vectors, and its
// optional members let a test make a copy or a trash call fail, or supply a picked folder. The
// fixture gives every test its own temporary folder, desk and state. Within a test these persist,
// so loops clear a log before looking at it again.
struct FakeDesk : ShellDesk {
  fs::path trash_dir;
  std::vector<std::vector<std::string>> clipboard;
  std::vector<std::string> trashed, opened_paths, opened_uris;
  // clipboard_error fails every copy, trash_error_for fails only the path it equals, and an empty
  // picked stands for a cancelled dialog.
  std::optional<std::string> clipboard_error, trash_error_for, picked;
  std::vector<std::string> picker_starts;

  std::expected<void, std::string> copy_files_to_clipboard(const std::vector<std::string>& paths) override {
    if (clipboard_error) return std::unexpected(*clipboard_error);
    clipboard.push_back(paths);
    return {};
  }
  std::expected<void, std::string> move_to_trash(const std::string& path) override {
    // The failure returns before anything is moved or recorded, so the file stays where it was and
    // trashed lists only real moves.
    if (trash_error_for && path == *trash_error_for) return std::unexpected(std::string("g_file_trash failed: denied"));
    fs::create_directories(trash_dir);
    // Source and target lie in the same temporary folder, so a plain rename suffices. Only the
    // file name is kept, so two trashed files of the same name would collide.
    fs::rename(path, trash_dir / fs::path(path).filename());
    trashed.push_back(path);
    return {};
  }
  bool open_path(const std::string& p) override {
    opened_paths.push_back(p);
    return true;
  }
  void open_uri(const std::string& u) override { opened_uris.push_back(u); }
  std::optional<std::string> pick_folder(const std::string& start) override {
    picker_starts.push_back(start);
    return picked;
  }
  void set_window_icon(bool) override {}
  void apply_theme(bool) override {}
};

class ShellActions : public ::testing::Test {
 protected:
  ShellActions() { desk.trash_dir = dir.path() / "trash"; }
  // Creates the file with one byte of content, so the extension and not the content makes it a
  // recording in these tests.
  std::string file(const std::string& name) {
    auto p = dir.path() / name;
    write_text_file(p, "x");
    return p.string();
  }
  // Only builds the path and creates nothing; some tests make a folder there afterwards.
  std::string missing(const std::string& name) { return (dir.path() / name).string(); }

  TempDir dir;
  FakeDesk desk;
  AppState state;
};

TEST_F(ShellActions, KeepsOnlyExistingRecordingsInAnyLetterCase) {
  fs::create_directories(dir.path() / "folder.mp4");
  // The rejected entries each fail for a different reason: another extension, none at all, a
  // missing file, a directory with a video's name, and a last extension of .bak.
  const std::vector<std::string> given{file("a.MP4"), file("b.gif"), file("c.WebM"), file("d.mkv"),
                                       file("e.txt"), file("f"),     missing("g.mp4"), (dir.path() / "folder.mp4").string(),
                                       file("h.mp4.bak")};
  // The result keeps the order of the input and the original spelling of the names.
  EXPECT_EQ(recording_files(given), (std::vector<std::string>{given[0], given[1], given[2], given[3]}));
}

TEST_F(ShellActions, CopyCountsTheFilesThatExist) {
  const auto webm = file("clip.webm");
  auto r = copy_files(state, desk, {missing("gone.mp4"), webm}, Language::en);
  ASSERT_EQ(desk.clipboard.size(), 1u);
  // The missing file is dropped without an error and the rest goes over in a single call.
  EXPECT_EQ(desk.clipboard[0], std::vector<std::string>{webm});
  EXPECT_EQ(state.status_msg, "Copied 1 file(s) — press Ctrl+V to paste");
  EXPECT_TRUE(r.push);
  // Copying changes the status but no configuration, so there is something to show and nothing to
  // store.
  EXPECT_FALSE(r.save);
}

TEST_F(ShellActions, NothingValidIsReportedByCopyAndCountedZeroByDelete) {
  const std::vector<std::string> only_text{file("notes.txt")};
  copy_files(state, desk, only_text, Language::vi);
  EXPECT_EQ(state.status_msg, "No valid files selected");  // one text in both languages
  EXPECT_TRUE(desk.clipboard.empty());

  auto r = delete_files(state, desk, only_text, Language::en);
  EXPECT_EQ(state.status_msg, "Moved 0 file(s) to Trash");
  EXPECT_TRUE(desk.trashed.empty());
  EXPECT_TRUE(fs::exists(only_text[0]));
  // Delete asks for a save even when nothing moved, unlike copy.
  EXPECT_TRUE(r.save && r.push);
}

TEST_F(ShellActions, FailuresOfTheDesktopBecomeTheStatus) {
  desk.clipboard_error = "gtk_clipboard_set_with_data failed";
  copy_files(state, desk, {file("a.mp4")}, Language::en);
  EXPECT_EQ(state.status_msg, "gtk_clipboard_set_with_data failed");

  const auto b = file("b.mp4");
  desk.trash_error_for = b;
  auto r = delete_files(state, desk, {b}, Language::en);
  // The desk's own error text becomes the status unchanged, in place of a count.
  EXPECT_EQ(state.status_msg, "g_file_trash failed: denied");
  EXPECT_TRUE(r.push);
}

TEST_F(ShellActions, DeleteTakesTheSidecarAlongButCountsOnlyTheVideo) {
  const auto video = file("a.mp4");
  const auto sidecar = file("a.mp4.events.json");
  const auto plain = file("b.mkv");
  fs::create_directories(dir.path() / "b.mkv.events.json");  // not a regular file: stays
  // Each sidecar comes directly after its video, and the directory named like b.mkv's sidecar is
  // left out.
  EXPECT_EQ(trash_list({video, plain}), (std::vector<std::string>{video, sidecar, plain}));

  delete_files(state, desk, {video, plain}, Language::en);
  EXPECT_EQ(desk.trashed, (std::vector<std::string>{video, sidecar, plain}));
  // Three paths went to the trash, but the sidecar is not counted.
  EXPECT_EQ(state.status_msg, "Moved 2 file(s) to Trash");
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(sidecar));
}

TEST_F(ShellActions, DeleteDropsTheFileFromRecentFilesUnderAnyNameOfIt) {
  const auto video = file("a.mp4");
  const auto other = file("other.mp4");
  // The folder has to exist for "sub/../a.mp4" to resolve on disk.
  fs::create_directories(dir.path() / "sub");
  // Once the video has been moved this link dangles and can no longer be compared with it by
  // following it, so the order of comparing and moving matters for this entry.
  fs::create_symlink(video, dir.path() / "link.mp4");
  fs::create_hard_link(video, dir.path() / "hard.mp4");
  const std::string dotted = (dir.path() / "sub" / ".." / "a.mp4").string();
  // No file of this name is created, so the entry must survive: names that differ only in letter
  // case do not count as the same file.
  const std::string upper = (dir.path() / "A.mp4").string();  // another file on a case-sensitive disk
  state.config.recent_files = {dotted, other, (dir.path() / "link.mp4").string(), upper,
                               (dir.path() / "hard.mp4").string(), video};

  delete_files(state, desk, {video}, Language::en);
  // The link and the hard link named the same file; the dotted path is the same path.
  EXPECT_EQ(state.config.recent_files, (std::vector<std::string>{other, upper}));
  EXPECT_EQ(state.status_msg, "Moved 1 file(s) to Trash");
}

TEST_F(ShellActions, AFailedDeleteUnlistsOnlyWhatMoved) {
  const auto a = file("a.mp4");
  const auto b = file("b.mp4");
  state.config.recent_files = {a, b};
  // With a listed first, one file has already moved when b fails. The recent list then has to
  // reflect a half-finished delete: a is gone, b stays, and the changed list still needs saving.
  desk.trash_error_for = b;
  auto r = delete_files(state, desk, {a, b}, Language::en);
  EXPECT_EQ(state.config.recent_files, std::vector<std::string>{b});
  EXPECT_TRUE(r.save);
}

TEST_F(ShellActions, VietnameseTexts) {
  EXPECT_EQ(host_text(HostText::files_copied, Language::vi, 2), "Đã copy 2 video — bấm Ctrl+V để dán");
  EXPECT_EQ(host_text(HostText::files_trashed, Language::vi, 3), "Đã đưa 3 video vào Thùng rác");
  // A .gif is counted with the same wording as a video.
  delete_files(state, desk, {file("a.gif")}, Language::vi);
  EXPECT_EQ(state.status_msg, "Đã đưa 1 video vào Thùng rác");
}

TEST_F(ShellActions, OpenFolderOfAFileOpensItsFolder) {
  fs::create_directories(dir.path() / "videos");
  const auto video = (dir.path() / "videos" / "a.mp4").string();
  write_text_file(video, "x");
  struct Case {
    std::string given, opened;
  };
  // A file leads to its parent folder, while a folder is opened itself and not its parent.
  const std::vector<Case> cases{
      {video, (dir.path() / "videos").string()},
      {(dir.path() / "videos").string(), (dir.path() / "videos").string()},
  };
  for (const auto& c : cases) {
    desk.opened_paths.clear();
    open_folder(state, desk, c.given, Language::en);
    EXPECT_EQ(desk.opened_paths, std::vector<std::string>{c.opened}) << c.given;
  }
}

// A folder that is not there is named with the system's reason, in the user's language; the save
// folder as such. Nothing is handed to the desktop, which would only fail to find a program.
TEST_F(ShellActions, OpenFolderThatIsNotThereSaysWhichAndWhy) {
  // A regular file used as a folder in the path makes the system answer "Not a directory", which
  // differs from the "No such file or directory" of a path that is simply absent.
  const std::string blocker = file("blocker");
  // The message says "save folder" only when the given path is the configured one, so the first
  // two cases reuse exactly this value.
  state.config.output_dir = blocker + "/videos";
  struct Case {
    std::string given;
    Language lang;
    std::string status;
  };
  const std::vector<Case> cases{
      {blocker + "/videos", Language::en, "Could not open the save folder " + blocker + "/videos: Not a directory"},
      {blocker + "/videos", Language::vi, "Không mở được thư mục lưu " + blocker + "/videos: Not a directory"},
      {missing("nowhere"), Language::en, "Could not open the folder " + missing("nowhere") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    // The serial must grow in every round, which shows that the status was set by this call and
    // not left over from the one before.
    const auto before = state.status_msg.serial();
    const ShellResult r = open_folder(state, desk, c.given, c.lang);
    EXPECT_EQ(state.status_msg, c.status);
    EXPECT_GT(state.status_msg.serial(), before);
    EXPECT_TRUE(r.push);
  }
  EXPECT_TRUE(desk.opened_paths.empty());
}

TEST_F(ShellActions, OpenUrlOnlyForTheMakersSite) {
  const std::string base = "https://www.marlowbrick.com";
  struct Case {
    std::string url;
    bool opens;
  };
  // The base must match exactly, including letter case, and be followed by the end or a slash.
  // Comparing the start alone would let through base + ".evil.com/x", which also begins with the
  // base.
  const std::vector<Case> cases{
      {base, true},
      {base + "/", true},
      {base + "/bonus/tavrino", true},
      {"https://example.com/bonus/tavrino", false},
      {base + ".evil.com/x", false},
      {base + "@evil.com/", false},
      {base + ":8443/", false},
      {"http://www.marlowbrick.com/", false},
      {"HTTPS://WWW.MARLOWBRICK.COM/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    desk.opened_uris.clear();
    open_url(desk, c.url, base);
    EXPECT_EQ(desk.opened_uris.size(), c.opens ? 1u : 0u) << c.url;
  }
  // An empty base opens nothing, even though the empty URL equals it.
  EXPECT_FALSE(url_may_open("", ""));
}

TEST_F(ShellActions, PlayExternalOpensThePathAsGiven) {
  // The path does not exist, yet it reaches the desk: unlike open_folder, this action leaves a
  // missing target to the desktop.
  play_external(state, desk, "/no/such/file.mp4", Language::en);
  EXPECT_EQ(desk.opened_paths, std::vector<std::string>{"/no/such/file.mp4"});
}

TEST_F(ShellActions, PickedFolderBecomesTheOutputFolder) {
  const std::string old_dir = missing("old"), new_dir = missing("new");
  fs::create_directories(old_dir);
  fs::create_directories(new_dir);
  state.config.output_dir = old_dir;
  // desk.picked is still empty here, so the folder stays and neither flag is set.
  auto r = pick_output_dir(state, desk, Language::en);  // cancelled
  EXPECT_EQ(state.config.output_dir, old_dir);
  EXPECT_FALSE(r.save || r.push);

  desk.picked = new_dir;
  r = pick_output_dir(state, desk, Language::en);
  // The picker opens at the current output folder, and after the cancelled first try that is still
  // the old one.
  EXPECT_EQ(desk.picker_starts, (std::vector<std::string>{old_dir, old_dir}));
  EXPECT_EQ(state.config.output_dir, new_dir);
  EXPECT_TRUE(r.save && r.push);
  // Success writes no status; the new folder in the state is the only sign of it.
  EXPECT_EQ(state.status_msg, "");
}

// A picked path that is no folder leaves the folder in use and says why, naming the path.
TEST_F(ShellActions, PickedPathThatIsNoFolderIsRefusedWithTheReason) {
  const std::string kept = missing("kept");
  fs::create_directories(kept);
  state.config.output_dir = kept;
  struct Case {
    std::string picked;
    Language lang;
    std::string status;
  };
  const std::string plain = file("plain.txt");
  // The two cases cover a path that exists but is a file and one that is absent; the reason after
  // the colon is the system's and stays in English in the Vietnamese text.
  const std::vector<Case> cases{
      {plain, Language::en, "Could not use " + plain + " as the save folder: Not a directory"},
      {missing("gone"), Language::vi, "Không dùng được " + missing("gone") + " làm thư mục lưu: No such file or directory"},
  };
  for (const auto& c : cases) {
    desk.picked = c.picked;
    const ShellResult r = pick_output_dir(state, desk, c.lang);
    EXPECT_EQ(state.config.output_dir, kept) << c.picked;
    EXPECT_EQ(state.status_msg, c.status);
    // The reason has to be shown, but the configuration is unchanged, so there is a push without a
    // save.
    EXPECT_TRUE(r.push && !r.save);
  }
}

}  // namespace
}  // namespace tavrino::app
