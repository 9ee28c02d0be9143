// The tests' command runner: a command that fails says how it ended and what it wrote on
// standard error, so a fixture that could not be made (an ffmpeg call, say) fails with the reason.
#include <gtest/gtest.h>

#include "support/ffprobe.hpp"
#include "support/scoped_env.hpp"

namespace tavrino::test {
namespace {

TEST(RunOutput, AFailureNamesTheCommandHowItEndedAndWhatItSaid) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;  // empty: succeeds
    std::string output;
  };
  const Case cases[] = {
      {{"sh", "-c", "echo out; echo ok >&2"}, "", "out\n"},
      {{"sh", "-c", "echo out; echo bad filter >&2; exit 3"},
       "sh -c 'echo out; echo bad filter >&2; exit 3' exited with status 3:\nbad filter", ""},
      {{"sh", "-c", "kill -9 $$"}, "sh -c 'kill -9 $$' was killed by signal 9, nothing on standard error", ""},
      {{"tavrino-no-such-command", "x"},
       "tavrino-no-such-command x exited with status 127:\ncannot run tavrino-no-such-command: No such file or directory",
       ""},
  };
  for (const Case& c : cases) {
    const auto r = run_output(c.argv);
    SCOPED_TRACE(c.argv.back());
    if (c.error.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.output);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      const ::testing::AssertionResult shown = r;  // what EXPECT_TRUE(run_output(...)) prints
      EXPECT_EQ(std::string(shown.message()), c.error);
    }
  }
}

// Both streams are read together: a child that fills one while the other is awaited would hang.
// Of a long complaint, the end (where the reason is) is kept.
TEST(RunOutput, LongOutputOnBothStreamsNeitherHangsNorFloods) {
  const auto r = run_output({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero | tr '\\0' x >&2; "
                                         "echo ' the reason' >&2; exit 1"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with("xxx the reason")) << r.error().substr(r.error().size() - 40);
  EXPECT_LT(r.error().size(), 4200u);
  EXPECT_NE(r.error().find("exited with status 1:\n..."), std::string::npos);
}

TEST(RunOutput, FfmpegsOwnWordsReachTheFailure) {
  TempDir dir;
  const auto r = ffmpeg_make({"-f", "lavfi", "-i", "tavrino_no_such_source"}, dir.path() / "x.mp4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("ffmpeg -nostdin -v error -y -f lavfi -i tavrino_no_such_source " +
                                    (dir.path() / "x.mp4").string() + " exited with status "))
      << r.error();
  // ffmpeg names what it could not open after the status line.
  EXPECT_NE(r.error().find(":\n"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("tavrino_no_such_source", r.error().find(":\n")), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tavrino::test
