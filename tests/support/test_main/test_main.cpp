// The test programs' main: GoogleTest's own, plus one rule. When a suite's one-time set-up
// (SetUpTestSuite) fails, GoogleTest marks each of its tests skipped, and ctest, which takes the
// "[  SKIPPED ]" line for a skip whatever the exit status, would report the run as passed. Here
// each of those tests fails instead, with the set-up's own failure text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class SuiteSetUpFailsItsTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (!suite || !suite->ad_hoc_test_result().Failed()) return;
    const ::testing::TestResult& setup = suite->ad_hoc_test_result();
    std::string why;
    for (int i = 0; i < setup.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = setup.GetTestPartResult(i);
      if (!part.failed()) continue;
      why += std::string("\n") + (part.file_name() ? part.file_name() : "?") + ":" + std::to_string(part.line_number()) +
             ": " + part.message();
    }
    // A failure raised here belongs to the test that starts (GoogleTest allows it in this event).
    ADD_FAILURE() << "the one-time set-up of " << suite->name() << " failed:" << why;
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The listener list takes ownership.
  ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<SuiteSetUpFailsItsTests>().release());
  return RUN_ALL_TESTS();
}
