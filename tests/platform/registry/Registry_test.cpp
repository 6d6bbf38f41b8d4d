/*
 * These tests drive the static calls of Registry against real hive files and check both what the
 * calls return and what lies on disk. Most of them write some values, call m_dirs.Reopen() so that
 * the next access goes back to the files, and read again. The later tests spoil, remove, cut or
 * lock a file with plain file calls and then expect the store to set it aside as ".Bad", restore
 * it from ".Backup" or start empty. IncidentLog records the order in which the store reports those
 * steps. Two tests start a separate writer program to get races between processes and saves killed
 * half way.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/platform/registry/RegistryTestDirs.h"

// POSIX leaves it to the program to declare this. SpawnWriter passes it on so that the child runs
// with this process's environment.
extern char** environ;

namespace tz {
namespace {

using namespace std::string_literals;

constexpr char kSetup[] = "Software\\Brambleworks\\Corvantile\\HTTP\\Setup";

// Reads bytes as they are, NULs and line ends included. A file that cannot be opened gives an
// empty string, the same result as an empty file, so tests that care about presence also ask
// std::filesystem::exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Overwrites the file in place and closes it on return, so the next Registry call sees the bytes.
// The folder must already exist, since a stream does not create it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The mask drops the file type bits, so a regular file compares as 0600 and a folder as 0700. If
// stat fails, the test is marked failed and the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class RegistryTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees the hives of another. Reopen()
  // keeps the stored values; tests use it to prove that something reached the file and not just
  // this process's memory.
  RegistryTestDirs m_dirs;
};

// A failed read must leave the caller's variable alone and say why in the status, so the outputs
// start with marked values ("untouched", 7) that would show a stray write.
TEST_F(RegistryTest, FreshHiveHasNothingAndReadsCreateNoFile) {
  std::string text = "untouched";
  uint32_t number = 7;
  RegStatus status = RegStatus::kOk;
  EXPECT_FALSE(Registry::GetString(RegRoot::kUsers, kSetup, "Port", &text, &status));
  EXPECT_EQ(status, RegStatus::kNotFound);
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(Registry::GetDword(RegRoot::kLocalMachine, kSetup, "Port", &number, &status));
  EXPECT_EQ(status, RegStatus::kNotFound);
  EXPECT_EQ(number, 7u);
  EXPECT_FALSE(Registry::GetBinary(RegRoot::kCurrentUser, kSetup, "Port", &text, &status));
  EXPECT_EQ(status, RegStatus::kNotFound);
  EXPECT_FALSE(Registry::KeyExists(RegRoot::kUsers, "Software"));
  // The list starts with one element so that the emptiness check proves EnumValues clears its
  // output even when the key is missing.
  std::vector<RegValue> values{RegValue{}};
  EXPECT_FALSE(Registry::EnumValues(RegRoot::kUsers, kSetup, &values));
  EXPECT_TRUE(values.empty());
  std::vector<std::string> keys;
  // The empty path names the root itself, which exists even without a hive file: listing it
  // succeeds with no entries, while listing a missing key fails.
  EXPECT_TRUE(Registry::EnumKeys(RegRoot::kUsers, "", &keys));
  EXPECT_TRUE(keys.empty());
  // Two paths cover the three roots, because kUsers and kLocalMachine share one file.
  EXPECT_FALSE(std::filesystem::exists(Registry::HivePath(RegRoot::kUsers)));
  EXPECT_FALSE(std::filesystem::exists(Registry::HivePath(RegRoot::kCurrentUser)));
}

// One value to write and read back. The value is also the expected result as a whole, so the field
// its type does not use stays empty or zero.
struct Case {
  RegRoot root;
  std::string key;
  RegValue value;
};

std::vector<Case> RoundTripCases() {
  // Holds the byte values 0 to 255 once each, so a byte that the file format fails to escape shows
  // up as a mismatch.
  const std::string allBytes = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes.push_back(static_cast<char>(c));
    return bytes;
  }();
  // The data imitates the file's own syntax: "%41" must come back as three characters and not as
  // "A", and "END" or "K x" after a newline must not be taken for a record. Literals with a NUL
  // inside need the s suffix, as a plain char pointer would end at the first NUL;
  // "\0\x01\0\xff\0"s is five bytes long. The numbers include both ends of the 32-bit range, 0 and
  // 0xFFFFFFFF.
  return {
      {RegRoot::kUsers, ".DEFAULT\\"s + kSetup, {"Port", RegType::kDword, "", 80}},
      {RegRoot::kUsers, ".DEFAULT\\"s + kSetup, {"AcceptIP", RegType::kString, "", 0}},
      {RegRoot::kUsers, ".DEFAULT\\"s + kSetup, {"", RegType::kString, "default value", 0}},
      {RegRoot::kLocalMachine, kSetup, {"Max", RegType::kDword, "", 0xFFFFFFFFu}},
      {RegRoot::kLocalMachine, kSetup, {"Zero", RegType::kDword, "", 0}},
      {RegRoot::kLocalMachine, kSetup, {"with\\back\\slash", RegType::kString, "C:\\x\\HTTP Cache\\", 0}},
      {RegRoot::kLocalMachine, kSetup, {"quote\"d 'x' %41 :", RegType::kString, "a\"b'c %20 :d", 0}},
      {RegRoot::kLocalMachine, kSetup, {"new\nline\r\t", RegType::kString, "one\ntwo\n\nEND\nK x", 0}},
      {RegRoot::kLocalMachine, kSetup, {"\0nul"s, RegType::kString, "a\0b"s, 0}},
      {RegRoot::kCurrentUser,
       "Software\\Brambleworks\\Linkwatch\\Setup",
       {"AppPort", RegType::kDword, "", 712}},
      {RegRoot::kCurrentUser, "Connections", {"bin", RegType::kBinary, "\0\x01\0\xff\0"s, 0}},
      {RegRoot::kCurrentUser, "Connections", {"all bytes", RegType::kBinary, allBytes, 0}},
      {RegRoot::kCurrentUser, "Connections", {"empty", RegType::kBinary, "", 0}},
      {RegRoot::kCurrentUser,
       "Key with blanks\\and \"quotes\"\\%25\\\xc3\xa9t\xc3\xa9",
       {"x", RegType::kDword, "", 1}},
  };
}

// Reads each case twice, through the untyped GetValue and through the getter of its type, so the
// two paths must agree. A failed ASSERT leaves only this helper: the remaining cases are skipped,
// but the calling test goes on.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.value.name);
    RegValue got;
    ASSERT_EQ(Registry::GetValue(c.root, c.key, c.value.name, &got), RegStatus::kOk) << Registry::LastError();
    EXPECT_EQ(got, c.value);
    std::string bytes;
    uint32_t number = 0;
    switch (c.value.type) {
      case RegType::kString:
        EXPECT_TRUE(Registry::GetString(c.root, c.key, c.value.name, &bytes));
        EXPECT_EQ(bytes, c.value.data);
        break;
      case RegType::kDword:
        EXPECT_TRUE(Registry::GetDword(c.root, c.key, c.value.name, &number));
        EXPECT_EQ(number, c.value.dword);
        break;
      case RegType::kBinary:
        EXPECT_TRUE(Registry::GetBinary(c.root, c.key, c.value.name, &bytes));
        EXPECT_EQ(bytes, c.value.data);
        break;
    }
  }
}

// All cases are written before the first check, so a write that damages a neighbour under the same
// key is noticed too.
TEST_F(RegistryTest, EveryTypeAndAnyByteRoundTripsThroughTheFile) {
  const std::vector<Case> cases = RoundTripCases();
  for (const Case& c : cases) {
    bool ok = false;
    switch (c.value.type) {
      case RegType::kString:
        ok = Registry::SetString(c.root, c.key, c.value.name, c.value.data);
        break;
      case RegType::kDword:
        ok = Registry::SetDword(c.root, c.key, c.value.name, c.value.dword);
        break;
      case RegType::kBinary:
        ok = Registry::SetBinary(c.root, c.key, c.value.name, c.value.data);
        break;
    }
    ASSERT_TRUE(ok) << Registry::LastError();
  }
  // The first pass may be answered from memory. The second, after Reopen(), has to parse what was
  // saved, which is where an escaping mistake would show.
  ExpectAll(cases);
  m_dirs.Reopen();
  ExpectAll(cases);
}

// The write uses a trailing backslash; the read uses a leading and a doubled one. Both must reach
// the same key, so a path is compared by its non-empty components and not as text.
TEST_F(RegistryTest, KeyPathsIgnoreEmptyComponents) {
  ASSERT_TRUE(
      Registry::SetDword(RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks\\Corvantile\\", "Top", 1));
  uint32_t number = 0;
  EXPECT_TRUE(Registry::GetDword(RegRoot::kUsers, "\\.DEFAULT\\\\Software\\Brambleworks\\Corvantile", "Top",
                                 &number));
  EXPECT_EQ(number, 1u);
  std::vector<std::string> keys;
  // The child is listed once under its plain name, without the trailing backslash it was created
  // with.
  ASSERT_TRUE(Registry::EnumKeys(RegRoot::kUsers, ".DEFAULT\\Software\\Brambleworks", &keys));
  EXPECT_EQ(keys, std::vector<std::string>{"Corvantile"});
}

// A type mismatch has its own status, so a caller can tell "stored, but as something else" from
// "not there". As with a missing value, the output variable keeps what it held.
TEST_F(RegistryTest, ReadOfAnotherTypeSaysWrongType) {
  ASSERT_TRUE(Registry::SetDword(RegRoot::kUsers, kSetup, "Port", 80));
  ASSERT_TRUE(Registry::SetString(RegRoot::kUsers, kSetup, "AcceptIP", "10.0.0.1"));
  std::string text = "untouched";
  uint32_t number = 5;
  RegStatus status = RegStatus::kOk;
  EXPECT_FALSE(Registry::GetString(RegRoot::kUsers, kSetup, "Port", &text, &status));
  EXPECT_EQ(status, RegStatus::kWrongType);
  EXPECT_FALSE(Registry::GetBinary(RegRoot::kUsers, kSetup, "Port", &text, &status));
  EXPECT_EQ(status, RegStatus::kWrongType);
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(Registry::GetDword(RegRoot::kUsers, kSetup, "AcceptIP", &number, &status));
  EXPECT_EQ(status, RegStatus::kWrongType);
  EXPECT_EQ(number, 5u);
  // A write of another type replaces the value.
  ASSERT_TRUE(Registry::SetString(RegRoot::kUsers, kSetup, "Port", "8080"));
  EXPECT_TRUE(Registry::GetString(RegRoot::kUsers, kSetup, "Port", &text, &status));
  EXPECT_EQ(text, "8080");
  // "8080" would parse as a number, but the getter goes by the stored type and converts nothing.
  EXPECT_FALSE(Registry::GetDword(RegRoot::kUsers, kSetup, "Port", &number, &status));
  EXPECT_EQ(status, RegStatus::kWrongType);
}

// The first write fixes the spelling of the keys and of "Port". The second finds the same value
// under other case and only changes 80 to 81, and the third adds "Other" to the same key.
TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
  ASSERT_TRUE(Registry::SetDword(RegRoot::kUsers, "Software\\Brambleworks\\HTTP", "Port", 80));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kUsers, "SOFTWARE\\brambleworks\\http", "PORT", 81));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kUsers, "software\\BRAMBLEWORKS\\Http", "Other", 1));
  // The same checks run before and after the reopen, because both the spelling and the order of
  // the values must survive in the file.
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "after reopen" : "in memory");
    if (reopened) m_dirs.Reopen();
    uint32_t number = 0;
    EXPECT_TRUE(Registry::GetDword(RegRoot::kUsers, "sOfTwArE\\BrAmBlEwOrKs\\hTtP", "pOrT", &number));
    EXPECT_EQ(number, 81u);
    std::vector<RegValue> values;
    ASSERT_TRUE(Registry::EnumValues(RegRoot::kUsers, "software\\brambleworks\\http", &values));
    // Two values, not three: "PORT" did not become a second one. "Port" comes before "Other", so
    // values keep the order in which they were first written, unlike subkeys, which are sorted.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "Port");
    EXPECT_EQ(values[1].name, "Other");
    std::vector<std::string> keys;
    ASSERT_TRUE(Registry::EnumKeys(RegRoot::kUsers, "SOFTWARE", &keys));
    EXPECT_EQ(keys, std::vector<std::string>{"Brambleworks"});
    ASSERT_TRUE(Registry::EnumKeys(RegRoot::kUsers, "", &keys));
    EXPECT_EQ(keys, std::vector<std::string>{"Software"});
  }
}

// The names are created out of order and in mixed case. Plain byte order would give B2, C, Empty,
// a, b, since upper-case letters sort before lower-case ones in ASCII; the expected order ignores
// case.
TEST_F(RegistryTest, SubkeysEnumerateSortedWithoutCase) {
  for (const char* name : {"b", "C", "a", "B2", "Empty"})
    ASSERT_TRUE(Registry::CreateKey(RegRoot::kCurrentUser, "P\\"s + name));
  m_dirs.Reopen();
  std::vector<std::string> keys;
  ASSERT_TRUE(Registry::EnumKeys(RegRoot::kCurrentUser, "p", &keys));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "B2", "C", "Empty"}));
  EXPECT_TRUE(Registry::KeyExists(RegRoot::kCurrentUser, "P\\EMPTY"));
  // A key without values still exists after the reopen: EnumValues succeeds and clears the list,
  // whereas for a missing key it returns false.
  std::vector<RegValue> values{RegValue{}};
  EXPECT_TRUE(Registry::EnumValues(RegRoot::kCurrentUser, "P\\Empty", &values));
  EXPECT_TRUE(values.empty());
}

// Deleting A\B must take A\B\C along but leave A\Bx, whose path merely starts with the same
// characters. Matching by text prefix instead of by component would lose the sibling.
TEST_F(RegistryTest, DeleteValueAndDeleteKeyWithSubkeys) {
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A\\B\\C", "deep", "1"));
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A\\B", "mid", "2"));
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A\\Bx", "sibling", "3"));
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A", "top", "4"));
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A", "gone", "5"));

  EXPECT_TRUE(Registry::DeleteValue(RegRoot::kLocalMachine, "a", "GONE"));
  // Deleting something that is already gone returns false, so the result tells whether anything
  // was removed.
  EXPECT_FALSE(Registry::DeleteValue(RegRoot::kLocalMachine, "A", "gone"));
  EXPECT_FALSE(Registry::DeleteValue(RegRoot::kLocalMachine, "NoSuchKey", "gone"));
  EXPECT_TRUE(Registry::DeleteKey(RegRoot::kLocalMachine, "a\\b"));
  EXPECT_FALSE(Registry::DeleteKey(RegRoot::kLocalMachine, "A\\B"));
  // The empty path is the root, which cannot be deleted.
  EXPECT_FALSE(Registry::DeleteKey(RegRoot::kLocalMachine, ""));

  // From here the answers come from the file, which shows that the deletions were saved and not
  // just applied in memory.
  m_dirs.Reopen();
  std::string text;
  RegStatus status = RegStatus::kOk;
  EXPECT_FALSE(Registry::GetString(RegRoot::kLocalMachine, "A", "gone", &text, &status));
  EXPECT_EQ(status, RegStatus::kNotFound);
  EXPECT_FALSE(Registry::KeyExists(RegRoot::kLocalMachine, "A\\B"));
  EXPECT_FALSE(Registry::KeyExists(RegRoot::kLocalMachine, "A\\B\\C"));
  EXPECT_TRUE(Registry::GetString(RegRoot::kLocalMachine, "A\\Bx", "sibling", &text));
  EXPECT_TRUE(Registry::GetString(RegRoot::kLocalMachine, "A", "top", &text));
  EXPECT_EQ(text, "4");
  // A deleted key can be made again and starts empty.
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A\\B", "new", "6"));
  EXPECT_FALSE(Registry::GetString(RegRoot::kLocalMachine, "A\\B", "mid", &text));
}

// The same key and value name goes into three roots with different data. The users and machine
// roots share a file, so only the root recorded with each key keeps those two apart.
TEST_F(RegistryTest, RootsStayApartAndLiveInTheirHives) {
  ASSERT_TRUE(Registry::SetString(RegRoot::kUsers, "Software", "who", "users"));
  ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "Software", "who", "machine"));
  ASSERT_TRUE(Registry::SetString(RegRoot::kCurrentUser, "Software", "who", "me"));
  EXPECT_EQ(Registry::HivePath(RegRoot::kUsers), Registry::HivePath(RegRoot::kLocalMachine));
  EXPECT_EQ(std::filesystem::path(Registry::HivePath(RegRoot::kUsers)).parent_path(), m_dirs.MachineDir());
  EXPECT_EQ(std::filesystem::path(Registry::HivePath(RegRoot::kCurrentUser)).parent_path(), m_dirs.UserDir());
  m_dirs.Reopen();
  const std::pair<RegRoot, const char*> expected[] = {
      {RegRoot::kUsers, "users"}, {RegRoot::kLocalMachine, "machine"}, {RegRoot::kCurrentUser, "me"}};
  for (const auto& [root, who] : expected) {
    std::string text;
    EXPECT_TRUE(Registry::GetString(root, "Software", "who", &text));
    EXPECT_EQ(text, who);
  }
  // Deletes in one root of the shared file; the key of the same name in the other root, and the
  // one in the user hive, must remain.
  EXPECT_TRUE(Registry::DeleteKey(RegRoot::kLocalMachine, "Software"));
  EXPECT_TRUE(Registry::KeyExists(RegRoot::kUsers, "Software"));
  EXPECT_TRUE(Registry::KeyExists(RegRoot::kCurrentUser, "Software"));
}

// The 0600 and 0700 modes cover the lock file and the folders as well as the hives.
TEST_F(RegistryTest, FilesAreForTheOwnerOnly) {
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "K", "v", 1));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kCurrentUser, "K", "v", 1));
  for (const std::string& hive :
       {Registry::HivePath(RegRoot::kLocalMachine), Registry::HivePath(RegRoot::kCurrentUser)}) {
    EXPECT_EQ(ModeOf(hive), 0600u) << hive;
    EXPECT_EQ(ModeOf(hive + ".lock"), 0600u) << hive;
  }
  EXPECT_EQ(ModeOf(m_dirs.MachineDir()), 0700u);
  EXPECT_EQ(ModeOf(m_dirs.UserDir()), 0700u);
  // No temporary files are left behind.
  int entries = 0;
  // Exactly two entries are expected, the hive and its ".lock". The folder has seen a single save,
  // which has no previous file to keep, so there is no ".Backup" to count.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dirs.MachineDir()))
    ++entries;
  EXPECT_EQ(entries, 2);
}

// Starts the writer program with a key, a name prefix and a count. It is a newly executed program,
// not a fork, so it shares none of this process's cached hive. Returns -1 if it cannot be started;
// otherwise the caller has to wait for the pid so that no zombie stays behind.
pid_t SpawnWriter(const std::string& key, const std::string& prefix, int count) {
  std::string program = TZ_REGISTRY_WRITER;
  std::string countText = std::to_string(count);
  // The interface wants pointers to non-const char. The strings behind them are parameters and
  // locals that outlive the call, and the list must end with a null pointer.
  char* argv[] = {program.data(), const_cast<char*>(key.c_str()), const_cast<char*>(prefix.c_str()),
                  countText.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns an error number directly, so anything but 0 is a failure.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// The exit status of `pid`, or -1 when it has not ended within `limit` (then it is killed).
int WaitBounded(pid_t pid, std::chrono::seconds limit) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG makes this return 0 while the child still runs, so the loop can watch the deadline
    // instead of blocking.
    pid_t done = waitpid(pid, &status, WNOHANG);
    // Death by a signal is mapped above 128, as shells do: SIGKILL, number 9, gives 137. A killed
    // writer can therefore not pass for one that exited with 0.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // Collects the killed child, so it does not linger as a zombie for the rest of the run.
  waitpid(pid, nullptr, 0);
  return -1;
}

// Three processes write to one key at once. If a writer saved from an old copy of the hive without
// taking in what the others had saved, their values would vanish, and the count and the value
// checks below would fail.
TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  constexpr int kEach = 120;
  const std::string key = "Software\\Brambleworks\\Race";
  // This process reads first so that it holds a cached copy that the others make stale.
  uint32_t number = 0;
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, key, "seed", 1));
  ASSERT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, key, "seed", &number));

  pid_t first = SpawnWriter(key, "a", kEach);
  pid_t second = SpawnWriter(key, "b", kEach);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // The results are collected instead of asserted in the loop. An ASSERT would leave the test at
  // the first failed write, before the two children have been waited for.
  bool ownOk = true;
  for (int i = 0; i < kEach; ++i)
    ownOk &= Registry::SetDword(RegRoot::kLocalMachine, key, "p" + std::to_string(i), i);
  EXPECT_TRUE(ownOk) << Registry::LastError();
  EXPECT_EQ(WaitBounded(first, std::chrono::seconds(90)), 0);
  EXPECT_EQ(WaitBounded(second, std::chrono::seconds(90)), 0);

  std::vector<RegValue> values;
  ASSERT_TRUE(Registry::EnumValues(RegRoot::kLocalMachine, key, &values));
  // One seed plus 120 values from each of three writers makes 361.
  EXPECT_EQ(values.size(), 1u + 3u * kEach);
  for (const char* prefix : {"a", "b", "p"}) {
    for (int i = 0; i < kEach; ++i) {
      std::string name = prefix + std::to_string(i);
      ASSERT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, key, name, &number)) << name;
      EXPECT_EQ(number, static_cast<uint32_t>(i)) << name;
    }
  }
}

// There is no backup beside the hive in these rounds, so a file that fails to parse is moved to
// ".Bad" and the store goes on with an empty hive.
TEST_F(RegistryTest, CorruptHiveIsReportedAndKeptAside) {
  // Each entry breaks one rule of the format. Without a final END line a file counts as cut off,
  // even if its last record looks whole. An escape needs two hex digits, which "%G1" and "%4"
  // lack. 99999999999 exceeds the 32-bit maximum of 4294967295. A current-user key does not belong
  // in the machine hive. "x" and "X" are one name, so the second is a duplicate.
  const std::vector<std::pair<std::string, std::string>> corruptions = {
      {"not a hive", "garbage\n"},
      {"empty file", ""},
      {"truncated", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A\nV :x D 1\n"},
      {"cut line", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A\nV :x D 1"},
      {"bad escape", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A%G1\nEND\n"},
      {"short escape", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A%4\nEND\n"},
      {"foreign root", "TZHIVE 1\nK HKEY_CURRENT_USER :A\nEND\n"},
      {"bad number", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A\nV :x D 99999999999\nEND\n"},
      {"value before key", "TZHIVE 1\nV :x D 1\nEND\n"},
      {"twice", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A\nV :x D 1\nV :X D 2\nEND\n"},
      {"binary junk", "TZHIVE 1\n\xff\0\x01 junk\nEND\n"s},
  };
  for (const auto& [label, bytes] : corruptions) {
    SCOPED_TRACE(label);
    // The hive path is asked for again after each Reopen(), so that the hive and its ".Bad" name
    // belong to the folder in use in this round.
    m_dirs.Reopen();
    const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
    WriteFile(hive, bytes);
    uint32_t number = 0;
    RegStatus status = RegStatus::kOk;
    EXPECT_FALSE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number, &status));
    // The status is kNotFound and not kError: once the damaged file is out of the way, the hive is
    // usable and simply lacks the value. The damage itself is told through LastError().
    EXPECT_EQ(status, RegStatus::kNotFound);
    EXPECT_NE(Registry::LastError().find("corrupt"), std::string::npos) << Registry::LastError();
    EXPECT_EQ(ReadFile(hive + ".Bad"), bytes);
    EXPECT_FALSE(std::filesystem::exists(hive));
    // The hive works again and the kept file stays as it was.
    ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 3)) << Registry::LastError();
    EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number));
    EXPECT_EQ(ReadFile(hive + ".Bad"), bytes);
  }
}

// Here a write, not a read, meets the damage. The write succeeds, yet LastError() still carries
// the report, and a second damaged file goes to ".Bad.1" because ".Bad" is taken and must not be
// overwritten.
TEST_F(RegistryTest, CorruptionFoundByAWriterKeepsEveryEarlierBadFile) {
  const std::string hive = Registry::HivePath(RegRoot::kCurrentUser);
  // Nothing has been written through Registry yet, so the folder is made here for WriteFile.
  std::filesystem::create_directories(m_dirs.UserDir());
  WriteFile(hive, "first broken");
  ASSERT_TRUE(Registry::SetString(RegRoot::kCurrentUser, "K", "v", "1"));
  EXPECT_NE(Registry::LastError().find("corrupt"), std::string::npos);
  WriteFile(hive, "second broken");
  ASSERT_TRUE(Registry::SetString(RegRoot::kCurrentUser, "K", "v", "2"));
  EXPECT_EQ(ReadFile(hive + ".Bad"), "first broken");
  EXPECT_EQ(ReadFile(hive + ".Bad.1"), "second broken");
  std::string text;
  EXPECT_TRUE(Registry::GetString(RegRoot::kCurrentUser, "K", "v", &text));
  EXPECT_EQ(text, "2");
}

// What the store tells of the damage it dealt with, kept for the test.
class IncidentLog {
 public:
  IncidentLog() {
    // The handler holds a pointer to this object, so the object must stay at its address and
    // outlive any Registry call that may report. That is why copying is disabled and the
    // destructor takes the handler away.
    Registry::SetIncidentHandler([this](const HiveIncident& incident) { m_incidents.push_back(incident); });
  }
  ~IncidentLog() { Registry::SetIncidentHandler({}); }
  IncidentLog(const IncidentLog&) = delete;
  IncidentLog& operator=(const IncidentLog&) = delete;

  // Gives the kinds in the order of arrival, so a test can compare the whole sequence and thereby
  // also check that nothing else was reported.
  std::vector<HiveIncident::Kind> Kinds() const {
    std::vector<HiveIncident::Kind> kinds;
    for (const HiveIncident& incident : m_incidents) kinds.push_back(incident.kind);
    return kinds;
  }
  const std::vector<HiveIncident>& All() const { return m_incidents; }
  void Clear() { m_incidents.clear(); }

 private:
  std::vector<HiveIncident> m_incidents;
};

using Kind = HiveIncident::Kind;

// One way to spoil a file: Spoil() applies it and ExpectKept() checks that the set-aside copy
// still has it.
struct Damage {
  const char* label;
  std::string bytes;  // empty with `oversized`: a file larger than any hive instead
  bool oversized = false;
};

// "One junk line" has a good header, good records and an END, yet it must be rejected as a whole
// and not loaded in part. "Newer version" counts as damage too, so a file in an unknown format is
// set aside rather than overwritten.
std::vector<Damage> Damages() {
  return {
      {"truncated", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A\nV :x D 1"},
      {"garbage", "\x8f\x13 garbage \xfe\xff\n\x01\x02"s},
      {"empty", ""},
      {"nuls", std::string(4096, '\0')},
      {"one junk line", "TZHIVE 1\nK HKEY_LOCAL_MACHINE :A\nV :x D 7\nwhat is this\nEND\n"},
      {"newer version", "TZHIVE 2\nwhatever a later version writes\n"},
      {"oversized", "", true},
  };
}

void Spoil(const std::string& path, const Damage& damage) {
  if (!damage.oversized) {
    WriteFile(path, damage.bytes);
    return;
  }
  WriteFile(path, "TZHIVE 1\n");
  // Grows the file to 1 MiB above the limit. resize_file fills the added part with zeros, so the
  // large content need not be built in memory; it needs an existing file, hence the write before
  // it.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(HiveStore::kMaxHiveBytes) + 1024 * 1024);
}

// The bytes a damaged file was kept with (the size alone for the oversized one).
void ExpectKept(const std::string& path, const Damage& damage) {
  // Comparing sizes avoids reading a file beyond the hive limit into memory.
  if (damage.oversized) {
    EXPECT_EQ(std::filesystem::file_size(path),
              static_cast<uintmax_t>(HiveStore::kMaxHiveBytes) + 1024 * 1024);
  } else {
    EXPECT_EQ(ReadFile(path), damage.bytes);
  }
}

// The backup lags one save behind: after v=2 it holds the file with v=1, and after v=3 the one
// with v=2. Repeating v=2 must not save, or the backup would become a copy of the current file and
// the older state would be lost.
TEST_F(RegistryTest, EverySaveKeepsThePreviousFileAsTheBackup) {
  const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 1));
  EXPECT_FALSE(std::filesystem::exists(hive + ".Backup")) << "a first save has nothing to keep";
  const std::string first = ReadFile(hive);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 2));
  EXPECT_EQ(ReadFile(hive + ".Backup"), first);
  const std::string second = ReadFile(hive);
  // A write that changes nothing saves nothing, so the backup stays.
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 2));
  EXPECT_EQ(ReadFile(hive + ".Backup"), first);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 3));
  EXPECT_EQ(ReadFile(hive + ".Backup"), second);
  EXPECT_EQ(ModeOf(hive + ".Backup"), 0600u);
  // This is the name the backup is written through; it must be gone once the save is complete.
  EXPECT_FALSE(std::filesystem::exists(hive + ".Backup.tmp"));
}

// For each kind of damage, a read alone must bring back the backup, and the damaged bytes must
// survive under ".Bad".
TEST_F(RegistryTest, DamagedHiveIsKeptAsideAndItsBackupTakesItsPlace) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.label);
    m_dirs.Reopen();
    const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
    ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 1));
    ASSERT_TRUE(Registry::SetString(RegRoot::kLocalMachine, "A", "line", "kept"));
    ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "latest", 9));  // after the backup
    // The save of "latest" made this backup from the file before it, so it holds x and line but
    // not latest.
    const std::string backup = ReadFile(hive + ".Backup");
    Spoil(hive, damage);

    // The log is created after the setup and lives for one round, so it holds only what this
    // round's damage causes.
    IncidentLog log;
    uint32_t number = 0;
    ASSERT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number)) << Registry::LastError();
    EXPECT_EQ(number, 1u);
    std::string text;
    EXPECT_TRUE(Registry::GetString(RegRoot::kLocalMachine, "A", "line", &text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(Registry::GetDword(RegRoot::kLocalMachine, "A", "latest", &number))
        << "the backup is the file before the last save";
    // The order is part of the contract: the damaged file is moved away first, and only then does
    // the backup take its place.
    EXPECT_EQ(log.Kinds(), (std::vector<Kind>{Kind::kSetAside, Kind::kBackupUsed}));
    ASSERT_EQ(log.All().size(), 2u);
    EXPECT_EQ(log.All()[0].other, hive + ".Bad");
    EXPECT_NE(log.All()[0].text.find(hive), std::string::npos) << log.All()[0].text;
    EXPECT_EQ(log.All()[1].other, hive + ".Backup");
    ExpectKept(hive + ".Bad", damage);
    // The backup is the hive again, on disk, and is still there itself.
    EXPECT_EQ(ReadFile(hive + ".Backup"), backup);
    m_dirs.Reopen();
    EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number));
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(log.All().size(), 2u) << "a restored hive is told of once";
  }
}

// The backup was made by the save of "b" and so holds only "a". The write of "c" must build on it:
// afterwards "a" and "c" are both there, where starting from an empty hive would have lost "a".
TEST_F(RegistryTest, DamageFoundByAWriterRestoresTheBackupBeforeTheWrite) {
  const std::string hive = Registry::HivePath(RegRoot::kCurrentUser);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kCurrentUser, "K", "a", 1));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kCurrentUser, "K", "b", 2));
  WriteFile(hive, "broken");
  IncidentLog log;
  ASSERT_TRUE(Registry::SetDword(RegRoot::kCurrentUser, "K", "c", 3)) << Registry::LastError();
  EXPECT_EQ(log.Kinds(), (std::vector<Kind>{Kind::kSetAside, Kind::kBackupUsed}));
  m_dirs.Reopen();
  uint32_t number = 0;
  EXPECT_TRUE(Registry::GetDword(RegRoot::kCurrentUser, "K", "a", &number));
  EXPECT_TRUE(Registry::GetDword(RegRoot::kCurrentUser, "K", "c", &number));
  EXPECT_EQ(number, 3u);
}

// Covers both ways of having no usable backup, a missing one and one with the same damage as the
// hive.
TEST_F(RegistryTest, DamagedHiveWithoutAUsableBackupStartsEmptyAndSaysSo) {
  for (const Damage& damage : Damages()) {
    for (bool backupDamaged : {false, true}) {
      SCOPED_TRACE(std::string(damage.label) + (backupDamaged ? ", backup damaged too" : ", no backup"));
      m_dirs.Reopen();
      const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
      ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 1));
      // The second save is what creates a backup, which the round then spoils or removes.
      ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 2));
      if (backupDamaged) {
        Spoil(hive + ".Backup", damage);
      } else {
        std::filesystem::remove(hive + ".Backup");
      }
      Spoil(hive, damage);

      IncidentLog log;
      uint32_t number = 0;
      RegStatus status = RegStatus::kOk;
      EXPECT_FALSE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number, &status));
      EXPECT_EQ(status, RegStatus::kNotFound);
      // A hive that was reset after damage counts as readable; only one that cannot be read at all
      // does not.
      EXPECT_TRUE(Registry::HiveReadable(RegRoot::kLocalMachine));
      // With both files damaged, two set-aside reports come before the empty start, and the files
      // take the names ".Bad" and ".Bad.1". With no backup there is just one file to set aside.
      const std::vector<Kind> expected =
          backupDamaged ? std::vector<Kind>{Kind::kSetAside, Kind::kSetAside, Kind::kStartedEmpty}
                        : std::vector<Kind>{Kind::kSetAside, Kind::kStartedEmpty};
      EXPECT_EQ(log.Kinds(), expected);
      ExpectKept(hive + ".Bad", damage);
      if (backupDamaged) ExpectKept(hive + ".Bad.1", damage);
      EXPECT_FALSE(std::filesystem::exists(hive + ".Backup"));
      EXPECT_FALSE(std::filesystem::exists(hive)) << "a read writes nothing";
      // The hive works again from nothing, and the damaged files stay as they were.
      ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 3)) << Registry::LastError();
      ExpectKept(hive + ".Bad", damage);
      // The write after the reset must add no report, as the damage was already dealt with.
      EXPECT_EQ(log.All().size(), expected.size());
    }
  }
}

// A missing hive is normally a fresh start, but a backup beside it shows that there was one. The
// read then puts the file back on disk. Nothing was damaged, so kBackupUsed is reported without a
// kSetAside before it. The second save provides the backup, which holds x but not y.
TEST_F(RegistryTest, MissingHiveWithABackupBesideItIsRestored) {
  const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 1));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "y", 2));
  std::filesystem::remove(hive);
  IncidentLog log;
  uint32_t number = 0;
  ASSERT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number)) << Registry::LastError();
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(log.Kinds(), std::vector<Kind>{Kind::kBackupUsed});
  EXPECT_TRUE(std::filesystem::exists(hive));
}

// Unreadable is kept apart from damaged. When the content cannot be judged, the store must not
// move it away or start empty, so reads give kError, writes are refused and no incident is
// reported.
TEST_F(RegistryTest, HiveThatCannotBeReadAtAllStaysWhereItIsAndEveryOperationFails) {
  const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
  std::filesystem::create_directories(hive);  // not a file: nothing can be read from it
  IncidentLog log;
  EXPECT_FALSE(Registry::HiveReadable(RegRoot::kLocalMachine));
  uint32_t number = 0;
  RegStatus status = RegStatus::kOk;
  EXPECT_FALSE(Registry::GetDword(RegRoot::kLocalMachine, "A", "x", &number, &status));
  EXPECT_EQ(status, RegStatus::kError);
  EXPECT_FALSE(Registry::SetDword(RegRoot::kLocalMachine, "A", "x", 1));
  EXPECT_NE(Registry::LastError().find("not a regular file"), std::string::npos) << Registry::LastError();
  EXPECT_TRUE(std::filesystem::is_directory(hive));
  EXPECT_FALSE(std::filesystem::exists(hive + ".Bad"));
  EXPECT_TRUE(log.All().empty());
}

// Update runs the first function on the hive's current values and the second on the copy that
// becomes the backup, and stores the result in one save. A later restore can thus tell from the
// note why the old values came back.
TEST_F(RegistryTest, AnUpdateIsOneSaveAcrossTheRootsOfItsHiveAndMayLeaveANoteInTheBackup) {
  const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 1));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 2));
  const std::string replaced = ReadFile(hive);
  std::string seen = "none";
  ASSERT_TRUE(Registry::Update(
      RegRoot::kLocalMachine,
      [&](RegEditor& editor) {
        // Asks for "V" although "v" was stored: the editor matches names without case, as the
        // other calls do.
        const RegValue* v = editor.Find(RegRoot::kLocalMachine, "A", "V");
        seen = v ? std::to_string(v->dword) : "missing";
        editor.Set(RegRoot::kLocalMachine, "A", RegValue{"v", RegType::kDword, {}, 3});
        editor.Set(RegRoot::kUsers, ".DEFAULT\\B", RegValue{"w", RegType::kString, "both", 0});
        // The user hive is another file: out of reach of this save.
        editor.Set(RegRoot::kCurrentUser, "C", RegValue{"x", RegType::kDword, {}, 1});
        EXPECT_EQ(editor.Find(RegRoot::kCurrentUser, "C", "x"), nullptr);
      },
      [&](RegEditor& backup) {
        const RegValue* v = backup.Find(RegRoot::kLocalMachine, "A", "v");
        EXPECT_TRUE(v && v->dword == 2) << "the note is made on the replaced file";
        backup.Set(RegRoot::kLocalMachine, "A", RegValue{"note", RegType::kString, "replaced", 0});
      }))
      << Registry::LastError();
  EXPECT_EQ(seen, "2");
  uint32_t number = 0;
  std::string text;
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number));
  EXPECT_EQ(number, 3u);
  EXPECT_TRUE(Registry::GetString(RegRoot::kUsers, ".DEFAULT\\B", "w", &text));
  EXPECT_FALSE(Registry::GetString(RegRoot::kLocalMachine, "A", "note", &text)) << "the note is the backup's";
  // Setting a value of the other hive is ignored: the update still succeeds, and no user hive file
  // appears.
  EXPECT_FALSE(std::filesystem::exists(Registry::HivePath(RegRoot::kCurrentUser)));
  EXPECT_NE(ReadFile(hive + ".Backup"), replaced);
  EXPECT_EQ(ModeOf(hive + ".Backup"), 0600u);

  // A hive restored from that backup carries the note beside the values it replaced.
  std::filesystem::resize_file(hive, std::filesystem::file_size(hive) / 2);
  // Half a file has lost its END line, so this read finds damage and restores the backup, with the
  // note and v=2 instead of 3.
  EXPECT_TRUE(Registry::GetString(RegRoot::kLocalMachine, "A", "note", &text)) << Registry::LastError();
  EXPECT_EQ(text, "replaced");
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number));
  EXPECT_EQ(number, 2u);

  // A later ordinary save keeps a plain backup again.
  ASSERT_TRUE(Registry::DeleteValue(RegRoot::kLocalMachine, "A", "note"));
  // Two saves are needed to get rid of the note. The delete still backs up the file that has it;
  // this one then backs up the file after the delete, with v=2 and no note. That is what the next
  // cut brings back.
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 4));
  std::filesystem::resize_file(hive, std::filesystem::file_size(hive) / 2);
  EXPECT_FALSE(Registry::GetString(RegRoot::kLocalMachine, "A", "note", &text));
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number));
  EXPECT_EQ(number, 2u);
}

// If the note cannot be stored, the whole update must fail. Otherwise the values would be replaced
// while the backup lacks the note that belongs to the change.
TEST_F(RegistryTest, ASaveWhoseNoteCannotReachTheBackupDoesNotHappen) {
  const std::string hive = Registry::HivePath(RegRoot::kLocalMachine);
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 1));
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 2));
  const std::string before = ReadFile(hive);
  const std::string backupBefore = ReadFile(hive + ".Backup");
  // The backup is written through this name, which a folder now takes.
  std::filesystem::create_directories(hive + ".Backup.tmp");
  // Both functions are kept in variables so that the retry at the end makes exactly the same
  // request as the failed attempt.
  auto set = [](RegEditor& editor) {
    editor.Set(RegRoot::kLocalMachine, "A", RegValue{"v", RegType::kDword, {}, 3});
  };
  auto note = [](RegEditor& backup) {
    backup.Set(RegRoot::kLocalMachine, "A", RegValue{"note", RegType::kDword, {}, 1});
  };
  EXPECT_FALSE(Registry::Update(RegRoot::kLocalMachine, set, note));
  EXPECT_EQ(ReadFile(hive), before);
  EXPECT_EQ(ReadFile(hive + ".Backup"), backupBefore);
  // The files are unchanged, and memory must agree with them: a 3 here would mean that the failed
  // edit stayed in the cached copy.
  uint32_t number = 0;
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number));
  EXPECT_EQ(number, 2u);
  // With the way clear, the same save goes through, note and all.
  std::filesystem::remove(hive + ".Backup.tmp");
  EXPECT_TRUE(Registry::Update(RegRoot::kLocalMachine, set, note)) << Registry::LastError();
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number));
  EXPECT_EQ(number, 3u);
  EXPECT_NE(ReadFile(hive + ".Backup").find("V :note D 1"), std::string::npos) << ReadFile(hive + ".Backup");
}

// A save leaves its temporary "<hive>.tmp.XXXXXX" behind when its process is killed before the
// rename; every one is a whole copy of the hive.
std::vector<std::string> TemporariesIn(const std::string& folder, const std::string& hiveName) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 matches only at the start of the name. The test is wider than what the
    // store sweeps, so look-alikes such as "machine.hive.tmp.abc" are listed as well.
    if (name.rfind(hiveName + ".tmp.", 0) == 0) found.push_back(name);
  }
  // Directory order is unspecified; sorting lets the tests compare against fixed lists.
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(RegistryTest, TemporariesOfKilledSavesGoAtTheFirstLoadOrWriteButNeverWhileAWriterHoldsTheLock) {
  // Both names have exactly six letters or digits after ".tmp.", the shape a save gives its
  // temporary. The names in the next list each miss that shape or belong to another hive: "abc" is
  // too short, "AbC123.keep" too long, and "tmpX" has no dot.
  const std::vector<std::string> stale = {"machine.hive.tmp.AbC123", "machine.hive.tmp.zz9ZZ0"};
  // Names that a save of this hive never makes stay.
  const std::vector<std::string> others = {"machine.hive.tmp.abc", "machine.hive.tmp.AbC123.keep",
                                           "machine.hive.tmpXAbC123", "other.hive.tmp.AbC123"};
  auto plant = [&](const std::vector<std::string>& names) {
    for (const std::string& name : names) WriteFile(m_dirs.MachineDir() + "/" + name, "TZHIVE 1\nEND\n");
  };
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 1));

  for (const bool byWrite : {false, true}) {
    SCOPED_TRACE(byWrite ? "first a write" : "first a read");
    // A folder this process has not used yet: its first load or write is still to come.
    m_dirs.Reopen();
    plant(stale);
    plant(others);
    uint32_t number = 0;
    if (byWrite) {
      ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "w", 2)) << Registry::LastError();
    } else {
      ASSERT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number)) << Registry::LastError();
    }
    // Only two of the four look-alikes start with the prefix TemporariesIn searches for, so the
    // loop below checks all four by path. ".AbC123.keep" sorts before ".abc" because upper-case
    // letters come first in byte order.
    EXPECT_EQ(TemporariesIn(m_dirs.MachineDir(), "machine.hive"),
              (std::vector<std::string>{"machine.hive.tmp.AbC123.keep", "machine.hive.tmp.abc"}));
    for (const std::string& name : others)
      EXPECT_TRUE(std::filesystem::exists(m_dirs.MachineDir() + "/" + name));
  }

  // A writer in another process holds the lock: its temporary may be the save under way.
  m_dirs.Reopen();
  plant({stale[0]});
  const std::string lockPath = Registry::HivePath(RegRoot::kLocalMachine) + ".lock";
  // flock belongs to the open file and not to the process, so a separate open() here conflicts
  // with the store's own lock just as another process would.
  const int writer = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  uint32_t number = 0;
  // With the lock taken, the load skips the sweep and neither waits nor fails.
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number)) << "a read does not wait";
  EXPECT_EQ(TemporariesIn(m_dirs.MachineDir(), "machine.hive"), std::vector<std::string>{stale[0]});
  // Closing the only descriptor of this open file releases the lock.
  close(writer);
  // The next load, with the lock free, sweeps.
  EXPECT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number));
  EXPECT_TRUE(TemporariesIn(m_dirs.MachineDir(), "machine.hive").empty());
}

// Uses real kills to leave whatever a broken-off save leaves, then expects the first load here to
// find the hive intact and clear the temporaries.
TEST_F(RegistryTest, WritersKilledDuringTheirSavesLeaveNoTemporaryPastTheNextProcessesFirstLoad) {
  ASSERT_TRUE(Registry::SetDword(RegRoot::kLocalMachine, "A", "v", 1));
  m_dirs.Reopen();
  // Writers killed at different points of their saves, the way a crash or kill -9 ends them.
  for (int i = 0; i < 12; ++i) {
    // The count is far larger than what fits into the short time before the kill, so the writer
    // should still be saving when it is hit.
    const pid_t pid = SpawnWriter("Software\\Brambleworks\\Killed", "k" + std::to_string(i), 100000);
    ASSERT_GT(pid, 0);
    // The delay grows from 40 ms to 117 ms over the twelve rounds, so the kills fall at different
    // points of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 7 * i));
    kill(pid, SIGKILL);
    // Waits until the writer is really gone. Its lock is then released, and it can add no file
    // after the check.
    waitpid(pid, nullptr, 0);
  }
  // One that is sure to be there, as a save killed after its write leaves it.
  WriteFile(m_dirs.MachineDir() + "/machine.hive.tmp.K1ll3d", "TZHIVE 1\nEND\n");
  uint32_t number = 0;
  ASSERT_TRUE(Registry::GetDword(RegRoot::kLocalMachine, "A", "v", &number)) << Registry::LastError();
  // The value from before the kills is still there: a save that was cut short has not harmed the
  // hive.
  EXPECT_EQ(number, 1u);
  EXPECT_TRUE(TemporariesIn(m_dirs.MachineDir(), "machine.hive").empty());
}

}  // namespace
}  // namespace tz
