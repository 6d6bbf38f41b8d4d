#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/DialingLinkEngine.h"
#include "tools/Uninstall.h"

// The uninstall extension as the set-up program's uninstaller uses it: a stand-in uninstaller
// in a scratch folder, stand-ins for the programs beside it, the machine folder and the menu
// folders of the scratch tree.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kAppPathsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Corvantile.exe";
constexpr char kSharingKey[] = "System\\CurrentControlSet\\Services\\ICSharing\\Settings\\General";

void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

void PlaceProgram(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(TZ_FAKE_PROGRAM, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all);
}

class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    m_own = m_temp.Path() + "/own/";
    m_install = m_temp.Path() + "/install/";
    m_machine = m_temp.Path() + "/machine/";
    fs::create_directories(m_own);
    fs::copy_file(TZ_UNINSTALLER, m_own + "uninstaller");
    m_log = m_temp.Path() + "/log";
    ::setenv("FAKE_LOG", m_log.c_str(), 1);
    // A relative entry must be passed over, never taken below the current folder.
    ::setenv("XDG_DATA_DIRS", (m_temp.Path() + "/share1:relative/share:" + m_temp.Path() + "/share2").c_str(),
             1);
    for (const char* name : {"LNM.IpRanges", "LNM.IpRanges.Backup", "LNM.IpRanges.Tmp", "LNM.IpRanges.Bad"})
      Touch(m_machine + name);
    Touch(m_temp.Path() + "/share1/applications/Linkwatch.desktop");
    Touch(m_temp.Path() + "/share2/applications/Linkwatch.desktop");
  }
  void TearDown() override {
    ::unsetenv("FAKE_LOG");
    ::unsetenv("XDG_DATA_DIRS");
    ::unsetenv("UNINSTALL_ANSWER");
    ::unsetenv("TZ_ICS_NFT");
    ::unsetenv("TZ_ICS_PROC");
  }

  // Runs the uninstaller with the given answer; its printed result.
  std::string Run(const char* answer) {
    ::setenv("UNINSTALL_ANSWER", answer, 1);
    ChildProcess uninstaller({m_own + "uninstaller"});
    EXPECT_TRUE(uninstaller.Started());
    const std::string line = uninstaller.ReadLine(60s);
    EXPECT_EQ(uninstaller.WaitForExit(10s), 0);
    return line;
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool Exists(const std::string& path) const { return fs::exists(path); }

  testsupport::TempHome m_temp;
  std::string m_own, m_install, m_machine, m_log;
};

TEST_F(Uninstall, NoChangesNothing) {
  for (const char* name : {"TzBrowserSetup", "corvantile", "LNMNT", "lnm"}) PlaceProgram(m_own + name);
  EXPECT_EQ(Run("no"), "result -1 0");
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(Exists(m_machine + "LNM.IpRanges"));
  EXPECT_TRUE(Exists(m_machine + "LNM.IpRanges.Backup"));
  EXPECT_TRUE(Exists(m_temp.Path() + "/share1/applications/Linkwatch.desktop"));
}

TEST_F(Uninstall, YesRunsTheFiveStepsInTurnAndRemovesTheLinkEngineFiles) {
  for (const char* name : {"TzBrowserSetup", "corvantile", "LNMNT", "lnm"}) PlaceProgram(m_own + name);
  EXPECT_EQ(Run("yes"), "result 0 0");
  const std::vector<std::string> expected = {
      "start " + m_own + "TzBrowserSetup -uninstall", "end " + m_own + "TzBrowserSetup",
      "start " + m_own + "corvantile -uninstall",     "end " + m_own + "corvantile",
      "start " + m_own + "LNMNT -uninstall",          "end " + m_own + "LNMNT",
      "start " + m_own + "lnm -removeitall",          "end " + m_own + "lnm",
      "start " + m_own + "corvantile -removeitall",   "end " + m_own + "corvantile",
  };
  EXPECT_EQ(Log(), expected);
  EXPECT_FALSE(Exists(m_machine + "LNM.IpRanges"));
  EXPECT_FALSE(Exists(m_machine + "LNM.IpRanges.Backup"));
  EXPECT_FALSE(Exists(m_machine + "LNM.IpRanges.Tmp"));
  EXPECT_TRUE(Exists(m_machine + "LNM.IpRanges.Bad"));
  EXPECT_FALSE(Exists(m_temp.Path() + "/share1/applications/Linkwatch.desktop"));
  EXPECT_FALSE(Exists(m_temp.Path() + "/share2/applications/Linkwatch.desktop"));
}

// The stop requests reach a link engine that runs meanwhile, which ends cleanly.
TEST_F(Uninstall, ARunningLinkEngineEnds) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ChildProcess engine({TZ_LNM_PROGRAM});
  ASSERT_TRUE(engine.WaitForLine("LNM running", 20s));
  EXPECT_EQ(Run("yes"), "result 0 0");
  EXPECT_EQ(engine.WaitForExit(10s), 0);
}

// A link engine asked to stop while it dials takes a while to end; the steps run only once
// it has gone, so none of them takes away what it still uses.
TEST_F(Uninstall, ALinkEngineEndingADialHasGoneBeforeTheStepsRun) {
  for (const char* name : {"TzBrowserSetup", "corvantile", "LNMNT", "lnm"}) PlaceProgram(m_own + name);
  DialingLinkEngine engine(TZ_LNM_PROGRAM, m_machine, m_temp.Path());
  ASSERT_TRUE(engine.Dialing());
  EXPECT_EQ(Run("yes"), "result 0 0");
  const std::vector<std::string> log = Log();
  EXPECT_EQ(log.size(), 10u);
  for (const std::string& line : log) EXPECT_EQ(line.find("(a link engine runs)"), std::string::npos) << line;
  EXPECT_EQ(engine.Process().WaitForExit(20s), 0);
}

// The link engine host beside the uninstaller, as installed: its removal step ends sharing,
// and the stored setting then says sharing is off, so that the suite installed again does not
// turn it back on at its start. When sharing could not be taken back, the setting still says
// it is on.
TEST_F(Uninstall, SharingEndedByTheUninstallIsStoredAsOff) {
  const fs::path built = fs::path(TZ_LNM_PROGRAM).parent_path();
  const struct {
    const char* name;
    bool plugin;
    const char* nft;  // the exit status of the stand-in for nft
    const char* stored;
  } cases[] = {
      {"sharing taken back", true, "0", "0"},
      {"no sharing plug-in beside the host", false, "0", "0"},
      {"the plug-in cannot take sharing back", true, "1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = m_temp.Path() + "/own" + std::to_string(&c - cases) + "/";
    fs::create_directories(own);
    fs::copy_file(TZ_UNINSTALLER, own + "uninstaller");
    fs::copy_file(TZ_LNM_PROGRAM, own + "lnm");
    fs::copy_file(built / "libLNM.so", own + "libLNM.so");
    if (c.plugin) fs::copy_file(built / "libicsapi32.so", own + "libicsapi32.so");
    const std::string nft = m_temp.Path() + "/nft";
    std::ofstream(nft, std::ios::trunc) << "#!/bin/sh\nexit " << c.nft << "\n";
    fs::permissions(nft, fs::perms::owner_all);
    fs::create_directories(m_temp.Path() + "/proc/sys/net/ipv4");
    std::ofstream(m_temp.Path() + "/proc/sys/net/ipv4/ip_forward") << "0\n";
    ::setenv("TZ_ICS_NFT", nft.c_str(), 1);
    ::setenv("TZ_ICS_PROC", (m_temp.Path() + "/proc").c_str(), 1);
    ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kLocalMachine, kSharingKey, "Enabled", "1"));

    ::setenv("UNINSTALL_ANSWER", "yes", 1);
    ChildProcess uninstaller({own + "uninstaller"});
    EXPECT_EQ(uninstaller.ReadLine(60s), "result 0 0");
    EXPECT_EQ(uninstaller.WaitForExit(10s), 0);
    std::string enabled;
    EXPECT_TRUE(tz::Registry::GetString(tz::RegRoot::kLocalMachine, kSharingKey, "Enabled", &enabled));
    EXPECT_EQ(enabled, c.stored);
  }
}

// Nothing of sharing was ever stored: the removal stores nothing either.
TEST(UninstallSharing, NoSettingIsCreatedWhereNoneWasStored) {
  testsupport::TempHome temp;
  fs::create_directories(temp.Path() + "/alone");
  fs::copy_file(TZ_LNM_PROGRAM, temp.Path() + "/alone/lnm");
  fs::copy_file(fs::path(TZ_LNM_PROGRAM).parent_path() / "libLNM.so", temp.Path() + "/alone/libLNM.so");
  ChildProcess removal({temp.Path() + "/alone/lnm", "-removeitall"});
  EXPECT_EQ(removal.WaitForExit(30s), 0);
  EXPECT_FALSE(tz::Registry::KeyExists(tz::RegRoot::kLocalMachine, kSharingKey));
}

// The installation folder serves the steps that may look there; the service host only ever
// comes from the uninstaller's own folder; what is not a program is passed over.
TEST_F(Uninstall, ProgramsAreLookedForInTheirFoldersOnly) {
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kLocalMachine, kAppPathsKey, "Path", m_install));
  fs::create_directories(m_own + "corvantile");  // a folder, not a program
  Touch(m_own + "lnm");                          // not executable
  for (const char* name : {"corvantile", "LNMNT", "lnm"}) PlaceProgram(m_install + name);
  EXPECT_EQ(Run("yes"), "result 0 0");
  const std::vector<std::string> expected = {
      "start " + m_install + "corvantile -uninstall",   "end " + m_install + "corvantile",
      "start " + m_install + "lnm -removeitall",        "end " + m_install + "lnm",
      "start " + m_install + "corvantile -removeitall", "end " + m_install + "corvantile",
  };
  EXPECT_EQ(Log(), expected);
}

TEST(UninstallPaths, ARelativeInstallFolderIsNeverUsed) {
  testsupport::TempHome temp;
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kLocalMachine, kAppPathsKey, "Path", "relative/folder"));
  EXPECT_EQ(InstallFolder(), "");
  ASSERT_TRUE(tz::Registry::SetString(tz::RegRoot::kLocalMachine, kAppPathsKey, "Path", "/opt/corvantile"));
  EXPECT_EQ(InstallFolder(), "/opt/corvantile/");
  const UninstallStep service{"LNMNT", "-uninstall", false};
  EXPECT_EQ(CandidatePaths(service, "/own/", "/opt/corvantile/"), std::vector<std::string>{"/own/LNMNT"});
  const UninstallStep host{"corvantile", "-uninstall", true};
  EXPECT_EQ(CandidatePaths(host, "", "/opt/corvantile/"),
            std::vector<std::string>{"/opt/corvantile/corvantile"});
}

TEST(UninstallPaths, TheEngineHostTakesBothSwitchesAndStartsNoEngine) {
  testsupport::TempHome temp;
  for (const char* option : {"-uninstall", "-removeitall"}) {
    ChildProcess host({TZ_HOST_PROGRAM, option});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.WaitForExit(5s), 0) << option;
  }
}

}  // namespace
