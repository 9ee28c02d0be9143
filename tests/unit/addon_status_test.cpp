// What the add-on status reads from disk: which parts are there, their versions from meta.json
// (or "local" for parts put there by hand), and the folder's size.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "speech_sync/addon_status.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::speech {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

TEST(AddonStatus, ReadsPartsVersionsAndSize) {
  test::TempDir dir;
  const fs::path root = dir.path();
  EXPECT_EQ(addon_status(root, " EN "), (AddonStatus{"en", false, false, false, "", "", 0}));

  write(root / "engine/libvosk.so", 1048576);
  write(root / "models/vi/am/final.mdl", 1048576 / 2);
  AddonStatus vi = addon_status(root, "vi-VN");  // anything but "en" is Vietnamese
  EXPECT_EQ(vi, (AddonStatus{"vi", true, true, true, "local", "local", 1.5}));
  EXPECT_EQ(addon_status_json(vi).dump(),
            R"({"lang":"vi","engine_ready":true,"model_ready":true,"ready":true,"engine_version":"local",)"
            R"("model_version":"local","size_mb":1.5})");

  std::ofstream(root / "meta.json") << R"({"engine_version":"0.3.45","models":{"vi":{"version":"0.4"},"en":{"version":"0.15"}}})";
  vi = addon_status(root, "vi");
  EXPECT_EQ(vi.engine_version, "0.3.45");
  EXPECT_EQ(vi.model_version, "0.4");
  // A version recorded for a model that is gone is still shown; the model is not ready.
  const AddonStatus en = addon_status(root, "en");
  EXPECT_TRUE(en.engine_ready);
  EXPECT_FALSE(en.model_ready);
  EXPECT_FALSE(en.ready);
  EXPECT_EQ(en.model_version, "0.15");

  // conf/model.conf marks a model as well; a folder of that name does not.
  fs::create_directories(root / "models/en/conf/model.conf");
  EXPECT_FALSE(addon_status(root, "en").model_ready);
  fs::remove(root / "models/en/conf/model.conf");
  write(root / "models/en/conf/model.conf", 10);
  EXPECT_TRUE(addon_status(root, "en").ready);
  EXPECT_EQ(addon_status_json(addon_status(root, "vi"))["size_mb"].dump(), "1.5");
}

TEST(AddonStatus, RootFollowsTheDataHomeAndIsCreated) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", (dir.path() / "data").string());
  const fs::path root = addon_root();
  EXPECT_EQ(root, dir.path() / "data/Tavrino/addons/speech_follow");
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_EQ(normalize_speech_lang("  En"), "en");
  EXPECT_EQ(normalize_speech_lang(""), "vi");
}

}  // namespace
}  // namespace tavrino::speech
