// Fatal conditions handed back by catch_fatal, and the program's own fatal
// end left as it is outside it.
#include "caught.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "edited.h"
#include "fatal.h"
#include "free_format.h"
#include "problem.h"
#include "test_support.h"
#include "text_unit.h"

namespace {

using varek::testing::TempFolder;
using namespace varek::textio;

// One reading statement on the given bytes, as the run's readers make it:
// nothing asked to be returned.
void read_three_integers(const std::string& bytes) {
  // The name given here labels the bytes in memory: it comes back as file_name in the caught
  // condition and stands in the fatal line, with unit 1.
  TextUnit in = TextUnit::memory_input(1, bytes, "perm.out");
  std::int32_t a = 0, b = 0, c = 0;
  // Three values are wanted, so the bytes choose the condition: "1 2" runs out before the third,
  // while "1 abc 3" stops at the second.
  read_free(in, {&a, &b, &c});
}

TEST(CatchFatal, HandsBackTheConditionOfEachKindOfStatement) {
  struct Case {
    const char* what;
    std::function<void()> body;
    Fatal error;
    int unit;
    std::string file;
  };
  TempFolder dir;
  // Nothing creates this path. It serves as a missing file to read and, with "/ti.out" added, as a
  // missing parent folder, which gives open_failure instead of file_not_found.
  const std::string missing = (dir.path() / "missing.par").string();
  // The bodies capture dir and missing by reference and run only in the loop below, so both must
  // outlive the table.
  const Case cases[] = {
      {"a missing file", [&] { TextUnit::open_for_reading(1, missing); }, Fatal::file_not_found, 1,
       missing},
      {"a folder", [&] { TextUnit::open_for_reading(1, dir.path().string()); },
       Fatal::open_failure, 1, dir.path().string()},
      {"an empty name", [] { TextUnit::open_for_reading(7, ""); }, Fatal::file_name_error, 7, ""},
      {"the file ends before the third value", [] { read_three_integers("1 2\n"); },
       Fatal::end_of_file, 1, "perm.out"},
      {"a word among the numbers", [] { read_three_integers("1 abc 3\n"); }, Fatal::syntax_error,
       1, "perm.out"},
      {"a number beyond 32 bits", [] { read_three_integers("1 2 99999999999\n"); },
       Fatal::conversion_error, 1, "perm.out"},
      {"a folder to create a file in that is missing",
       [&] { TextUnit::create_for_writing(2, missing + "/ti.out"); }, Fatal::open_failure, 2,
       missing + "/ti.out"},
      {"memory that cannot be had", [] { fatal_out_of_memory(); }, Fatal::insufficient_memory, 0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<FatalCondition> caught = catch_fatal(c.body);
    // An assertion, since the lines below dereference the optional; a failure here ends the whole
    // test, later cases included.
    ASSERT_TRUE(caught.has_value());
    EXPECT_EQ(caught->error, c.error);
    EXPECT_EQ(caught->unit, c.unit);
    EXPECT_EQ(caught->file_name, c.file);
  }
}

TEST(CatchFatal, NothingWhenTheBodyFinishes) {
  // Declared outside the body so that the values read can be checked after catch_fatal returns.
  std::int32_t a = 0, b = 0, c = 0;
  const auto caught = catch_fatal([&] {
    TextUnit in = TextUnit::memory_input(1, "4 5 6\n");
    read_free(in, {&a, &b, &c});
  });
  EXPECT_FALSE(caught.has_value());
  // 4 + 5 + 6 = 15 shows that the body really ran; an empty result alone would not.
  EXPECT_EQ(a + b + c, 15);
}

TEST(CatchFatal, TheBodyEndsAtTheCondition) {
  int statements_after = 0;
  const auto caught = catch_fatal([&] {
    read_three_integers("1\n");
    ++statements_after;
  });
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->error, Fatal::end_of_file);
  EXPECT_EQ(statements_after, 0);
}

TEST(CatchFatal, AnInnerCatchTakesItsOwnAndTheOuterGoesOn) {
  // Kept outside the outer body, which ends early: the inner result is stored before the second
  // read fails.
  std::optional<FatalCondition> inner;
  const auto outer = catch_fatal([&] {
    // The two reads fail differently, "x" as a syntax error and "1 2" at end of file, so a
    // condition handed to the wrong catch would show.
    inner = catch_fatal([] { read_three_integers("x\n"); });
    read_three_integers("1 2\n");
  });
  ASSERT_TRUE(inner && outer);
  EXPECT_EQ(inner->error, Fatal::syntax_error);
  EXPECT_EQ(outer->error, Fatal::end_of_file);
}

TEST(CatchFatal, CollectsProblemsWhenGivenAList) {
  std::vector<std::string> problems;
  const auto caught = catch_fatal(
      [] {
        report_problem("warning: first");
        report_problem("warning: second");
      },
      &problems);
  EXPECT_FALSE(caught.has_value());
  // The list holds the bare messages in the order reported, without the "varek: " and newline of
  // the standard error line.
  EXPECT_EQ(problems, (std::vector<std::string>{"warning: first", "warning: second"}));
}

TEST(CatchFatal, ProblemsWithoutAListAreWrittenAsAlways) {
  ::testing::internal::CaptureStderr();
  catch_fatal([] { report_problem("warning: shown"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "varek: warning: shown\n");
}

TEST(CatchFatalDeathTest, OutsideItTheRunEndsAsAlways) {
  // A catch that has finished leaves nothing behind: the program's own end,
  // its line and its status, are those of the text layer.
  catch_fatal([] { read_three_integers("1\n"); });
  // The statement runs in a child process, so its exit with status 24 does not end the test
  // program.
  EXPECT_EXIT(read_three_integers("1\n"), ::testing::ExitedWithCode(24),
              "^varek: severe \\(24\\): end-of-file during read, unit 1, file perm.out\n$");
}

TEST(CatchFatalDeathTest, AnotherThreadEndsTheRunAsAlways) {
  // Only the thread that runs the body is caught.
  EXPECT_EXIT(catch_fatal([] {
                std::thread other([] { read_three_integers("1 x\n"); });
                // Waiting here keeps the body from finishing first; destroying a thread that is
                // still joinable would call std::terminate instead of giving status 59.
                other.join();
              }),
              ::testing::ExitedWithCode(59), "^varek: severe \\(59\\): list-directed I/O syntax");
}

}  // namespace
