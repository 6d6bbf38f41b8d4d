// The shipped sharing plug-in: what it runs and writes, with a stand-in for nft named by
// TZ_ICS_NFT and a folder in place of /proc named by TZ_ICS_PROC. Nothing here touches
// this machine's network.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LNM/ics/IcsPlugin.h"
#include "tests/support/TempFolder.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads the real plug-in for each test and calls it through function pointers, with a private
// folder holding the proc files, the nft script and the machine directory. Tests pick an adapter
// with Choose, call the plug-in, then read the files to see what it did.
class IcsPluginTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.Made());
    m_root = m_folder.Path();
    std::filesystem::create_directories(m_root + "/proc/sys/net/ipv4");
    std::filesystem::create_directories(m_root + "/proc/net");
    SetForwarding("0\n");
    // After the interface name come eight receive columns, then eight transmit columns. For eth0
    // that gives 4294967301 bytes, 20 packets and 3 errors received, and 7000, 30 and 4 sent.
    std::ofstream(m_root + "/proc/net/dev")
        << "Inter-|   Receive                                                |  Transmit\n"
        << " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
           "fifo "
           "colls carrier compressed\n"
        << "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
        << "  eth0: 4294967301 20 3 0 0 0 0 0 7000 30 4 0 0 0 0 0\n";
    m_nft = m_root + "/nft";
    std::ofstream(m_nft) << "#!/bin/sh\n"
                            "dir=$(dirname \"$0\")\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$dir/nft.log\"; done\n"
                            "env | sort > \"$dir/nft.env\"\n"
                            "exit $(cat \"$dir/nft.exit\" 2>/dev/null || echo 0)\n";
    std::filesystem::permissions(m_nft, std::filesystem::perms::owner_all);
    setenv("TZ_ICS_NFT", m_nft.c_str(), 1);
    setenv("TZ_ICS_PROC", (m_root + "/proc").c_str(), 1);
    setenv("TZ_MACHINE_DIR", (m_root + "/machine").c_str(), 1);

    m_handle = dlopen(TZ_ICS_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
    m_get = reinterpret_cast<IcsConfigurationProc>(dlsym(m_handle, ICS_GET_CONFIGURATION));
    m_set = reinterpret_cast<IcsConfigurationProc>(dlsym(m_handle, ICS_SET_CONFIGURATION));
    m_enable = reinterpret_cast<IcsSwitchProc>(dlsym(m_handle, ICS_ENABLE));
    m_disable = reinterpret_cast<IcsSwitchProc>(dlsym(m_handle, ICS_DISABLE));
    m_statistics = reinterpret_cast<IcsStatisticsProc>(dlsym(m_handle, ICS_GET_STATISTICS));
    ASSERT_TRUE(m_get && m_set && m_enable && m_disable && m_statistics);
    // Every name the engine binds is there.
    for (const char* name :
         {ICS_GET_ADAPTER_LIST, ICS_SET_INTERNET_CONNECTION, ICS_SET_HOMENET_CONNECTION,
          ICS_ENUMERATE_INSTALLED_MAPPINGS, ICS_CONNECT, ICS_DISCONNECT, ICS_ENUMERATE_CLIENTS,
          ICS_ENUMERATE_ACTIVE_MAPPINGS, ICS_SET_MAPPING, ICS_GET_CLIENT_OPTIONS, ICS_SET_CLIENT_OPTIONS})
      EXPECT_NE(dlsym(m_handle, name), nullptr) << name;
  }
  void TearDown() override {
    // What a case left switched on goes, against this case's stand-ins.
    if (m_disable) m_disable(0);
    // Closed only after the last call through m_disable, whose code lives in the library.
    if (m_handle) dlclose(m_handle);
    unsetenv("TZ_ICS_NFT");
    unsetenv("TZ_ICS_PROC");
    unsetenv("TZ_MACHINE_DIR");
  }

  void SetForwarding(const char* text) { std::ofstream(m_root + "/proc/sys/net/ipv4/ip_forward") << text; }
  std::string Forwarding() { return ReadFile(m_root + "/proc/sys/net/ipv4/ip_forward"); }
  std::string NftLog() { return ReadFile(m_root + "/nft.log"); }
  void ClearNftLog() { std::filesystem::remove(m_root + "/nft.log"); }
  // Selects the internet adapter, with eth1 as the home one, and returns the plug-in's answer. The
  // block starts zeroed and at most ICS_TEXT_BYTES - 1 bytes are copied, so the name stays
  // terminated however long it is.
  uint32_t Choose(const std::string& internet) {
    IcsConfigurationBlock block{};
    std::memcpy(block.internetAdapter, internet.data(),
                std::min<size_t>(internet.size(), ICS_TEXT_BYTES - 1));
    std::memcpy(block.homeAdapter, "eth1", 4);
    return m_set(&block);
  }

  testsupport::TempFolder m_folder{"tzics"};
  std::string m_root;  // the folder's path
  std::string m_nft;
  // This and the pointers below stay null if SetUp stops early; TearDown still runs then, which is
  // why it tests them.
  void* m_handle = nullptr;
  IcsConfigurationProc m_get = nullptr;
  IcsConfigurationProc m_set = nullptr;
  IcsSwitchProc m_enable = nullptr;
  IcsSwitchProc m_disable = nullptr;
  IcsStatisticsProc m_statistics = nullptr;
};

// Adding the table first lets the delete succeed when no table exists yet, since nft reports an
// error for deleting a missing one. The same text thus serves a first Enable, a repeated one and
// Disable.
constexpr char kReset[] = "add table ip brambleworks_ics ; delete table ip brambleworks_ics";

TEST_F(IcsPluginTest, EnableForwardsAndMasqueradesAndDisableTakesBackExactlyThat) {
  ASSERT_EQ(Choose("eth0"), ICS_RESULT_ENGINE_SWITCHES);
  IcsConfigurationBlock read{};
  EXPECT_EQ(m_get(&read), ICS_RESULT_ENGINE_SWITCHES);
  EXPECT_STREQ(read.internetAdapter, "eth0");

  EXPECT_EQ(m_enable(0), ICS_RESULT_OK);
  EXPECT_EQ(Forwarding(), "1\n");
  // The log has one line per argument, so a single line end shows that the reset and the new rules
  // went to nft together as one argument.
  EXPECT_EQ(NftLog(),
            std::string(kReset) +
                " ; add table ip brambleworks_ics ; add chain ip brambleworks_ics postrouting { type "
                "nat hook postrouting priority 100 ; policy accept ; } ; add rule ip brambleworks_ics "
                "postrouting oifname \"eth0\" masquerade\n");
  // nft sees a fixed environment, nothing of the engine's.
  EXPECT_EQ(ReadFile(m_root + "/nft.env").find("TZ_ICS"), std::string::npos);
  EXPECT_NE(ReadFile(m_root + "/nft.env").find("LC_ALL=C"), std::string::npos);

  ClearNftLog();
  EXPECT_EQ(m_disable(0), ICS_RESULT_OK);
  EXPECT_EQ(Forwarding(), "0\n");
  EXPECT_EQ(NftLog(), std::string(kReset) + "\n");

  // Forwarding that was on before Enable stays on after Disable.
  SetForwarding("1\n");
  EXPECT_EQ(m_enable(0), ICS_RESULT_OK);
  EXPECT_EQ(m_disable(0), ICS_RESULT_OK);
  EXPECT_EQ(Forwarding(), "1\n");
}

// What Enable turned on, Disable turns off, also from another run of the engine: here a
// process that enabled and ended, and this one that never enabled.
TEST_F(IcsPluginTest, ADisableAfterTheEngineEndedPutsForwardingBack) {
  // With "0" before, Enable makes the change and Disable must undo it; with "1", forwarding was
  // already on and must stay so.
  for (const char* before : {"0\n", "1\n"}) {
    SCOPED_TRACE(before);
    SetForwarding(before);
    // The child has its own copy of the plug-in's memory, so nothing it remembers reaches the
    // parent; the parent's Disable can rely only on what was left in files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Nothing of gtest in here: the exit status says how it went.
      const bool ok = Choose("eth0") == ICS_RESULT_ENGINE_SWITCHES && m_enable(0) == ICS_RESULT_OK;
      // Ends the child without running the exit handlers or flushing the output buffers it
      // inherited from the test program.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(Forwarding(), "1\n");
    // The marker file exists only if Enable itself turned forwarding on. Disable removes it, so a
    // "1" written afterwards is taken as someone else's setting and left alone.
    EXPECT_EQ(std::filesystem::exists(m_root + "/machine/LNM.IcsForwarding"), std::string(before) == "0\n");
    EXPECT_EQ(m_disable(0), ICS_RESULT_OK);
    EXPECT_EQ(Forwarding(), before);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/machine/LNM.IcsForwarding"));
    // Once put back, a second Disable changes nothing.
    SetForwarding("1\n");
    EXPECT_EQ(m_disable(0), ICS_RESULT_OK);
    EXPECT_EQ(Forwarding(), "1\n");
  }
}

TEST_F(IcsPluginTest, AFailingNftLeavesForwardingAsItWasAndIsReported) {
  ASSERT_EQ(Choose("eth0"), ICS_RESULT_ENGINE_SWITCHES);
  std::ofstream(m_root + "/nft.exit") << "1\n";
  EXPECT_EQ(m_enable(0), ICS_RESULT_FAILED);
  EXPECT_EQ(Forwarding(), "0\n");
  EXPECT_EQ(m_disable(0), ICS_RESULT_FAILED);
  // Removed so that the Disable in TearDown meets a working nft again.
  std::filesystem::remove(m_root + "/nft.exit");
}

TEST_F(IcsPluginTest, OnlyPlainInterfaceNamesReachNft) {
  // An empty choice is accepted when set and refused only by Enable; the malformed names below are
  // refused by the set itself.
  ASSERT_EQ(Choose(""), ICS_RESULT_ENGINE_SWITCHES);
  EXPECT_EQ(m_enable(0), ICS_RESULT_NO_ADAPTER);
  // The first name would close the quoted interface name in the rule and add commands after it.
  // The third has 16 characters, one more than Linux allows for an interface name. The last two
  // would act as path parts.
  for (const std::string& name : {std::string("eth0\" ; flush ruleset ; \""), std::string("a b"),
                                  std::string("sixteen-chars-xx"), std::string(".."), std::string("x/y")}) {
    EXPECT_EQ(Choose(name), ICS_RESULT_NO_ADAPTER) << name;
  }
  EXPECT_EQ(NftLog(), "");
  EXPECT_EQ(Forwarding(), "0\n");
  // A dot inside a name stays allowed, as in the usual names of VLAN interfaces.
  ASSERT_EQ(Choose("eth0.100"), ICS_RESULT_ENGINE_SWITCHES);
  EXPECT_EQ(m_enable(0), ICS_RESULT_OK);
  EXPECT_NE(NftLog().find("oifname \"eth0.100\" masquerade"), std::string::npos);
}

TEST_F(IcsPluginTest, WithoutTheRightToChangeTheNetworkNothingIsRun) {
  ASSERT_EQ(Choose("eth0"), ICS_RESULT_ENGINE_SWITCHES);
  uint32_t enabled = 0;
  uint32_t disabled = 0;
  // Root may write a file whatever its mode, so the chmod used in the other branch would refuse
  // nothing here.
  if (geteuid() == 0) {
    // As root the test asks as an ordinary user in a child of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after giving up the root user id the process could no longer
      // change it. Exit status 3 tells a failed switch from a wrong answer, which gives 1.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
      const bool ok = m_enable(0) == ICS_RESULT_ACCESS_DENIED && m_disable(0) == ICS_RESULT_ACCESS_DENIED;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  } else {
    chmod((m_root + "/proc/sys/net/ipv4/ip_forward").c_str(), 0444);
    enabled = m_enable(0);
    disabled = m_disable(0);
    EXPECT_EQ(enabled, ICS_RESULT_ACCESS_DENIED);
    EXPECT_EQ(disabled, ICS_RESULT_ACCESS_DENIED);
    // Made writable again before the Disable in TearDown uses the file.
    chmod((m_root + "/proc/sys/net/ipv4/ip_forward").c_str(), 0644);
  }
  // An empty log shows that the refusal came before nft was run, for Enable and Disable alike.
  EXPECT_EQ(NftLog(), "");
  EXPECT_EQ(Forwarding(), "0\n");
}

TEST_F(IcsPluginTest, StatisticsAreTheInternetInterfacesCounters) {
  IcsStatisticsBlock block{};
  ASSERT_EQ(Choose("eth0"), ICS_RESULT_ENGINE_SWITCHES);
  ASSERT_EQ(m_statistics(&block), ICS_RESULT_OK);
  // Received and sent bytes, packets and errors, each cut to 32 bits.
  const uint32_t expected[6] = {5, 7000, 20, 30, 3, 4};
  // The received bytes show the cut: 4294967301 is 4294967296 + 5, so 5 remains.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(block.counters[i], expected[i]) << i;
  EXPECT_STREQ(block.text, "eth0");
  // An interface missing from the counters file can still be chosen; only reading its statistics
  // fails. A missing file gives the same answer below.
  ASSERT_EQ(Choose("wlan0"), ICS_RESULT_ENGINE_SWITCHES);
  EXPECT_EQ(m_statistics(&block), ICS_RESULT_NO_ADAPTER);
  std::filesystem::remove(m_root + "/proc/net/dev");
  ASSERT_EQ(Choose("eth0"), ICS_RESULT_ENGINE_SWITCHES);
  EXPECT_EQ(m_statistics(&block), ICS_RESULT_NO_ADAPTER);
}

}  // namespace
