/*
 * Runs the list writer tool as a separate process and judges it by its exit code, its error text
 * and the file it leaves behind. Good text is written to a list which the library then loads in
 * this process, so the tool and the reader are tested against each other. Bad text and bad
 * arguments must end with their own exit codes. All files of a test lie in its own temporary
 * folder.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/urlgrade.h"

extern char** environ;

using namespace ugtest;

namespace {

struct WriterRun {
  // Stays -1 when the child could not be started, ran out of time or was ended by a signal; a real
  // exit code is never negative.
  int exitCode = -1;
  std::string errors;
};

// Runs the list writer as a child process, its standard error captured into a file.
WriterRun RunWriter(const TempDir& dir, const std::vector<std::string>& args) {
  WriterRun run;
  const std::string errorFile = dir.File("writer.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncation matters because tests call this repeatedly with the same folder: errors of an
  // earlier run must not show up in a later one.
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> all = {UG_WRITER_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, so `all` must stay unchanged until the spawn;
  // the closing null marks the end of the arguments.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, UG_WRITER_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself. ADD_FAILURE is used because the ASSERT macros
  // need a function returning void.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << UG_WRITER_PATH;
    return run;
  }
  // Bounded wait: the writer is small; 60 s is only a safety bound.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child still has to be collected, or it would remain as a zombie.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the writer did not end";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = ReadBytes(errorFile);
  return run;
}

TEST(UgListWriterTool, WritesListsTheLibraryReads) {
  TempDir dir;
  // The fixed clock works in this process only, where the library computes the age: 1700000000
  // less 3 * 86400 gives the date 1699740800, hence 3 days below.
  FixedClock clock(1700000000);
  const std::string text =
      "# demo list\n"
      "date " +
      std::to_string(1700000000 - 3 * kDay) +
      "\n"
      "\n"
      "www.demo.com/news 2,7\n"
      "demo.com 9 keep\n"
      "site.org 4 marked site=2\n";
  const std::string input = dir.File("list.txt");
  ASSERT_TRUE(WriteBytes(input, text));
  const std::string list = dir.File("ugcontrol");
  const WriterRun run = RunWriter(dir, {"-o", list, input});
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(ReadBytes(list).size(), 4u + 4 * sizeof(UgRecord));

  ServicePtr service = NewService();
  ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, list.c_str()), 0);
  int days = 0;
  ASSERT_EQ(UG_ControlListAge(service.get(), &days), 0);
  EXPECT_EQ(days, 3);
  struct Case {
    const char* url;
    int result;
    uint32_t categories;
  };
  const Case cases[] = {{"http://www.demo.com/news/today", 12, Categories({2, 7})},
                        {"http://www.demo.com/sport", 12, Categories({9})},
                        {"http://SITE.ORG/", 12, Categories({4})},
                        {"http://other.org/", 14, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Area area;
    EXPECT_EQ(UG_CategorizeUrl(service.get(), c.url, area.get(), nullptr, 0), c.result);
    EXPECT_EQ(area.area.categories, c.categories);
  }

  // --unsorted keeps the given order: a list the reader refuses, unless every key sorts.
  const std::string unsorted = dir.File("unsorted");
  ASSERT_TRUE(WriteBytes(input, "b.com 1\na.com 2\nc.com 3\nd.com 4\n"));
  ASSERT_EQ(RunWriter(dir, {"--unsorted", "-o", unsorted, input}).exitCode, 0);
  ASSERT_EQ(RunWriter(dir, {"-o", list, input}).exitCode, 0);
  // Equal sizes with different bytes show that sorting only moved the records.
  EXPECT_EQ(ReadBytes(unsorted).size(), ReadBytes(list).size());
  EXPECT_NE(ReadBytes(unsorted), ReadBytes(list));
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, unsorted.c_str()), 1009);
  // This text has no date line, and loading it gives 1013 instead of 0.
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, list.c_str()), 1013);
}

TEST(UgListWriterTool, RefusesBadTextAndWritesNothing) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a.com 1\nb.com 28\n", "line 2"},
      {"a.com 1,,2\n", "line 1"},
      {"a.com 1 bold\n", "unknown word 'bold'"},
      {"a.com site=4\n", "line 1"},
      {"date soon\n", "date needs"},
      {"date 99999999999\n", "date needs"},
      {"a.com 1\nA.COM 2\n", "twice"},  // keys are upper-cased
  };
  // Every case uses the same output path, which does not exist at the start, so a file left by any
  // case would be noticed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string input = dir.File("bad.txt");
    ASSERT_TRUE(WriteBytes(input, c.text));
    const std::string list = dir.File("out");
    const WriterRun run = RunWriter(dir, {"-o", list, input});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(list));
  }
  // Exit code 2 is for wrong arguments (no path after -o, or no -o), 1 for input that cannot be
  // used.
  EXPECT_EQ(RunWriter(dir, {"-o"}).exitCode, 2);
  EXPECT_EQ(RunWriter(dir, {dir.File("x")}).exitCode, 2);
  EXPECT_EQ(RunWriter(dir, {"-o", dir.File("y"), dir.File("missing.txt")}).exitCode, 1);
}

}  // namespace
