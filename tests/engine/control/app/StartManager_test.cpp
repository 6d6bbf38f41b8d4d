// Starting the manager program: only by absolute path, with its arguments as argv.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/engine/control/app/EngineAppFixture.h"

namespace {

// Runs a real script from the test's folder and takes the file it leaves behind as proof of the
// launch and of the exact arguments.
class StartManagerTest : public EngineAppTest {
 protected:
  // A stand-in manager that records that it ran and the arguments it was given, one a line.
  std::string WriteManager(const std::string& name, bool executable = true) {
    const std::string path = m_dir + "/" + name;
    std::ofstream script(path);
    // The shell's printf repeats its format for each argument, giving one line apiece. Output goes
    // to args.tmp and is then renamed, so a reader that finds args sees it whole, never half
    // written.
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << m_dir << "/args.tmp'\n"
           << "mv '" << m_dir << "/args.tmp' '" << m_dir << "/args'\n";
    // Closing flushes the script and ends the write access; Linux refuses to execute a file that
    // is still open for writing.
    script.close();
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  std::string ArgsFile() const { return m_dir + "/args"; }
  // Polls because the manager runs as a separate process. It gives up after 500 tries of 20 ms,
  // about ten seconds, and then returns false with *args unchanged.
  bool WaitForArgs(std::string* args) const {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(ArgsFile());
      if (in) {
        std::stringstream text;
        text << in.rdbuf();
        *args = text.str();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Looks once without waiting, so it backs up the refusals that StartManager has already returned
  // rather than proving them alone.
  bool Ran() const { return std::filesystem::exists(ArgsFile()); }
};

TEST_F(StartManagerTest, StartsTheProgramByAbsolutePathWithArgv) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Inspect(App()).Tray().SetManagerProgram(WriteManager("manager"));
  // Arguments reach the program as they are: no shell splits or expands them.
  const std::string tricky = "two words; $(touch " + m_dir + "/injected) `x` *";
  ASSERT_TRUE(App().StartManager({"-ipmasks", tricky}));
  std::string args;
  ASSERT_TRUE(WaitForArgs(&args));
  // Two arguments must give exactly two lines. Had the second been split at its spaces, there
  // would be more lines; had the star been expanded, file names would stand in its place.
  EXPECT_EQ(args, "-ipmasks\n" + tricky + "\n");
  // This file would exist if a shell had run the $(touch ...) part.
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/injected"));
}

TEST_F(StartManagerTest, RefusesARelativePathEvenWhenTheProgramIsInTheCurrentFolder) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  WriteManager("manager");
  const std::filesystem::path before = std::filesystem::current_path();
  // Makes both "manager" and "./manager" name a real executable, so a refusal can only come from
  // the path being relative.
  std::filesystem::current_path(m_dir);
  Inspect(App()).Tray().SetManagerProgram("manager");
  EXPECT_FALSE(App().StartManager());
  Inspect(App()).Tray().SetManagerProgram("./manager");
  EXPECT_FALSE(App().StartManager());
  // The current folder belongs to the whole process, so it is put back for later tests. The checks
  // above are EXPECTs, which do not return early and skip this line.
  std::filesystem::current_path(before);
  EXPECT_FALSE(Ran());
}

TEST_F(StartManagerTest, RefusesAProgramThatIsNotExecutableOrMissing) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  // Mode 0644 leaves the script readable but without any execute bit.
  Inspect(App()).Tray().SetManagerProgram(WriteManager("manager", false));
  EXPECT_FALSE(App().StartManager());
  Inspect(App()).Tray().SetManagerProgram(m_dir + "/absent");
  EXPECT_FALSE(App().StartManager());
  // A folder normally carries execute bits too, meaning search permission, so testing that
  // permission alone would let it through.
  Inspect(App()).Tray().SetManagerProgram(m_dir);
  EXPECT_FALSE(App().StartManager()) << "a folder was started";
  EXPECT_FALSE(Ran());
}

TEST_F(StartManagerTest, DoubleClickOnTheIconStartsTheManagerWithoutArguments) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Inspect(App()).Tray().SetManagerProgram(WriteManager("manager"));
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(m_tray.live, nullptr);
  m_tray.live->Click(ITrayIcon::Click::kDoubleLeft, QPoint(1, 1));
  std::string args;
  ASSERT_TRUE(WaitForArgs(&args));
  EXPECT_EQ(args, "\n");  // printf with no arguments prints one empty line
}

TEST_F(StartManagerTest, PropertiesRowStartsTheManager) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  Inspect(App()).Tray().SetManagerProgram(WriteManager("manager"));
  Window().ExecuteCommand(1036);
  std::string args;
  // Only the launch matters here; the arguments are read but not compared.
  EXPECT_TRUE(WaitForArgs(&args));
}

}  // namespace
