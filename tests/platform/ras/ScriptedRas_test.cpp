/*
 * Drives the scripted dial-up service through real dials with steps of a millisecond, and checks
 * what the notifier hears, what the status calls answer and when the script file is read again.
 * The usual round is to dial with a Reports notifier, wait for enough reports, look at a copy of
 * them and hang up. Reports arrive on the service's thread, so everything a notifier shares with
 * its test is locked or atomic. The tests that open the service from its file need a
 * RegistryTestDirs first, which points the machine folder into a temporary one.
 */
#include "platform/ras/ScriptedRas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/registry/Paths.h"
#include "tests/platform/registry/RegistryTestDirs.h"

namespace {

using namespace std::chrono_literals;

// Uses EXPECT because gtest's ASSERT macros only work in functions that return void. After a parse
// error the test therefore goes on with whatever the parser left in the script.
tz::RasScript Parse(const char* text) {
  tz::RasScript script;
  std::string error;
  EXPECT_TRUE(tz::ParseRasScript(text, &script, &error)) << error;
  return script;
}

// Reports of one dial, as the notifier saw them.
class Reports {
 public:
  // The returned function keeps a plain pointer to this object, so the object must outlive the
  // last report of its dial. Each report is stored under the lock and then wakes WaitFor, which
  // counts again. The thread id is kept so that a test can compare it with its own.
  tz::RasNotifier Notifier() {
    return [this](tz::RasHandle handle, uint32_t state, uint32_t error) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_items.push_back({handle, state, error, std::this_thread::get_id()});
      m_cond.notify_all();
    };
  }
  // Waits (bounded) until `count` reports came.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate is checked before sleeping, so reports that are already there are not missed,
    // and false wake-ups do no harm. After ten seconds the result is false, which makes a stuck
    // service fail the test and not hang it.
    return m_cond.wait_for(lock, 10s, [&] { return m_items.size() >= count; });
  }
  struct Item {
    tz::RasHandle handle;
    uint32_t state;
    uint32_t error;
    std::thread::id thread;
  };
  // Gives out a copy, so the caller can read it without the lock while further reports come in.
  std::vector<Item> Items() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<Item> m_items;
};

TEST(ScriptedRas, DialReportsItsStatesInOrderOnTheServiceThread) {
  tz::ScriptedRas ras(Parse("[entry A]\nstep = 1\ndial = 0 1 2 connected\n"));
  Reports reports;
  tz::RasDialParams params;
  params.entryName = "A";
  params.userName = "jo";
  tz::RasHandle handle = 0;
  ASSERT_EQ(ras.Dial(params, reports.Notifier(), &handle), 0u);
  ASSERT_NE(handle, 0u);
  // Three states and the closing "connected" make four reports. WaitFor is also satisfied by more
  // than that, so the exact size is checked separately below.
  ASSERT_TRUE(reports.WaitFor(4));

  const auto items = reports.Items();
  ASSERT_EQ(items.size(), 4u);
  const uint32_t expected[] = {0, 1, 2, tz::kRasStateConnected};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(items[i].state, expected[i]);
    EXPECT_EQ(items[i].error, 0u);
    EXPECT_EQ(items[i].handle, handle);
    EXPECT_NE(items[i].thread, std::this_thread::get_id());
  }
  tz::RasConnectStatus status;
  ASSERT_EQ(ras.GetConnectStatus(handle, &status), 0u);
  EXPECT_EQ(status.state, tz::kRasStateConnected);
  std::vector<tz::RasConnection> connections;
  ASSERT_EQ(ras.EnumConnections(&connections), 0u);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].entryName, "A");
  EXPECT_EQ(ras.GetDialCount("A"), 1u);
  EXPECT_EQ(ras.GetLastDialParams().userName, "jo");
}

TEST(ScriptedRas, DialLinesAreUsedInOrderAndTheLastRepeats) {
  // The first dial takes "busy", the second "error:678", and the third finds no further line and
  // gets 678 again.
  tz::ScriptedRas ras(Parse("[entry A]\nstep = 1\ndial = busy\ndial = 0 error:678\n"));
  const uint32_t expected[] = {tz::kRasErrorLineBusy, tz::kRasErrorNoAnswer, tz::kRasErrorNoAnswer};
  for (const uint32_t error : expected) {
    Reports reports;
    tz::RasHandle handle = 0;
    tz::RasDialParams params;
    params.entryName = "A";
    ASSERT_EQ(ras.Dial(params, reports.Notifier(), &handle), 0u);
    // There must be one report before the loop below calls back(), which is undefined on an empty
    // vector. Each turn of that loop then waits for one report more, until the newest carries an
    // error.
    ASSERT_TRUE(reports.WaitFor(1));
    // The failure comes as the last report; the connection stays until it is hung up.
    for (size_t n = 1; reports.Items().back().error == 0; ++n) ASSERT_TRUE(reports.WaitFor(n + 1));
    EXPECT_EQ(reports.Items().back().error, error);
    tz::RasConnectStatus status;
    ASSERT_EQ(ras.GetConnectStatus(handle, &status), 0u);
    EXPECT_EQ(status.error, error);
    EXPECT_EQ(ras.HangUp(handle), 0u);
    // The first HangUp ends the handle's life, so a second one and a status query are both
    // refused.
    EXPECT_EQ(ras.HangUp(handle), tz::kRasErrorInvalidHandle);
    EXPECT_EQ(ras.GetConnectStatus(handle, &status), tz::kRasErrorInvalidHandle);
  }
  EXPECT_EQ(ras.GetDialCount("A"), 3u);
  // Six calls were made, but the three refused ones do not count.
  EXPECT_EQ(ras.GetHangUpCount(), 3u);
}

TEST(ScriptedRas, ARemoteEndThatChecksThePasswordRefusesAnotherOne) {
  tz::ScriptedRas ras(
      Parse("[entry A]\npassword = kept\naccepts = right\nstep = 1\ndial = 0 1 connected\n"
            "[entry Open]\nstep = 1\n"));
  // With a wrong password the dial still runs through states 0 and 1 and fails where it would have
  // connected, so its last report pairs state 1 with the error. An empty password is refused as
  // well. "Open" has neither an "accepts" nor a "dial" line: it takes the password given and
  // connects.
  const struct {
    const char* entry;
    const char* password;
    uint32_t lastState, error;
  } cases[] = {
      {"A", "right", tz::kRasStateConnected, 0},
      {"A", "kept", 1, tz::kRasErrorAuthenticationFailure},  // the stored one is not the remote's
      {"A", "", 1, tz::kRasErrorAuthenticationFailure},
      {"Open", "anything", tz::kRasStateConnected, 0},
  };
  for (const auto& c : cases) {
    Reports reports;
    tz::RasHandle handle = 0;
    tz::RasDialParams params;
    params.entryName = c.entry;
    params.password = c.password;
    ASSERT_EQ(ras.Dial(params, reports.Notifier(), &handle), 0u);
    ASSERT_TRUE(reports.WaitFor(1));
    // A dial here can end in either way, so the loop stops at an error or at the connected state.
    // Waiting for an error alone would time out on the good passwords.
    for (size_t n = 1;
         reports.Items().back().error == 0 && reports.Items().back().state != tz::kRasStateConnected; ++n)
      ASSERT_TRUE(reports.WaitFor(n + 1));
    EXPECT_EQ(reports.Items().back().state, c.lastState) << c.entry << " " << c.password;
    EXPECT_EQ(reports.Items().back().error, c.error) << c.entry << " " << c.password;
    EXPECT_EQ(ras.HangUp(handle), 0u);
  }
  std::string text;
  ASSERT_TRUE(ras.GetErrorString(tz::kRasErrorAuthenticationFailure, &text));
  EXPECT_EQ(text, "The remote computer refused the user name or password.");
}

TEST(ScriptedRas, HangUpEndsTheReportsAndWaitsForOneBeingDelivered) {
  tz::ScriptedRas ras(Parse("[entry A]\nstep = 1\ndial = 0 1 17 hold\n"));
  std::atomic<int> inReport{0};
  std::atomic<bool> reportDone{false};
  std::atomic<int> reportsSeen{0};
  tz::RasDialParams params;
  params.entryName = "A";
  tz::RasHandle handle = 0;
  // The lambda uses the test's locals by reference. They go out of scope before the service, which
  // was declared first, so no report may run after HangUp has returned.
  ASSERT_EQ(ras.Dial(
                params,
                [&](tz::RasHandle, uint32_t state, uint32_t) {
                  ++reportsSeen;
                  if (state != 1) return;
                  // Set before the sleep, so the test thread calls HangUp while this report is
                  // still running. reportDone follows only after the sleep, which shows whether
                  // HangUp waited.
                  inReport = 1;
                  std::this_thread::sleep_for(200ms);
                  reportDone = true;
                },
                &handle),
            0u);
  // Polls for at least ten seconds at most turns, so a report that never comes fails the assertion
  // below and does not block the test.
  for (int i = 0; i < 10000 && inReport == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(inReport, 1);
  EXPECT_EQ(ras.HangUp(handle), 0u);
  EXPECT_TRUE(reportDone);  // HangUp returned only after the report had finished
  // Many times the 1 ms step, so state 17 would have had time to arrive if the dial were still
  // going.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reportsSeen, 2);  // state 17 never came
}

TEST(ScriptedRas, AReportMayHangUpItsOwnConnection) {
  tz::ScriptedRas ras(Parse("[entry A]\nstep = 1\ndial = 0 1 2 connected\n"));
  std::atomic<int> reportsSeen{0};
  // 99 marks that HangUp has not been called yet, since 0 is its success value.
  std::atomic<uint32_t> hangUpResult{99};
  tz::RasDialParams params;
  params.entryName = "A";
  tz::RasHandle handle = 0;
  ASSERT_EQ(ras.Dial(
                params,
                [&](tz::RasHandle h, uint32_t state, uint32_t) {
                  ++reportsSeen;
                  // This runs inside a report, on the service's thread. If HangUp waited here for
                  // the running report to finish, it would wait for itself for ever. The handle
                  // comes from the report, so the lambda need not read the variable that Dial
                  // fills in on the test's thread.
                  if (state == 1) hangUpResult = ras.HangUp(h);
                },
                &handle),
            0u);
  for (int i = 0; i < 10000 && hangUpResult == 99; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(hangUpResult, 0u);
  std::this_thread::sleep_for(30ms);
  // States 0 and 1 came; state 2 and the connection were cut off by the hang-up.
  EXPECT_EQ(reportsSeen, 2);
  std::vector<tz::RasConnection> connections;
  ras.EnumConnections(&connections);
  EXPECT_TRUE(connections.empty());
}

TEST(ScriptedRas, PhoneBookConnectionsUpFromTheStartAndErrorTexts) {
  tz::ScriptedRas ras(
      Parse("error 676 = Engaged.\n"
            "error 623 =\n"
            "[entry B]\nuser = bo\npassword = pw\ndomain = D\ncallback = 77\nup = 1\n"
            "[entry A]\n"));
  std::vector<std::string> names;
  ASSERT_EQ(ras.EnumEntries(&names), 0u);
  // The names come in the order of the script, B before A, and are not sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "A"}));

  tz::RasDialParams stored;
  ASSERT_EQ(ras.GetEntryDialParams("B", &stored), 0u);
  EXPECT_EQ(stored.userName, "bo");
  EXPECT_EQ(stored.password, "pw");
  EXPECT_EQ(stored.domain, "D");
  EXPECT_EQ(stored.callbackNumber, "77");
  // Names are compared exactly with the phone book's own.
  EXPECT_EQ(ras.GetEntryDialParams("b", &stored), tz::kRasErrorEntryNotFound);
  EXPECT_EQ(ras.GetEntryDialParams("../B", &stored), tz::kRasErrorEntryNotFound);

  std::vector<tz::RasConnection> connections;
  // "up = 1" alone makes a connection with a usable handle, without any dial.
  ASSERT_EQ(ras.EnumConnections(&connections), 0u);
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].entryName, "B");
  tz::RasConnectStatus status;
  ASSERT_EQ(ras.GetConnectStatus(connections[0].handle, &status), 0u);
  EXPECT_EQ(status.state, tz::kRasStateConnected);

  tz::RasDialParams unknown;
  unknown.entryName = "C";
  // Starts with a value other than 0, so the check below shows that a failed dial clears the
  // handle.
  tz::RasHandle handle = 12345;
  EXPECT_EQ(ras.Dial(unknown, nullptr, &handle), tz::kRasErrorEntryNotFound);
  EXPECT_EQ(handle, 0u);

  std::string text;
  ASSERT_TRUE(ras.GetErrorString(676, &text));
  EXPECT_EQ(text, "Engaged.");
  ASSERT_TRUE(ras.GetErrorString(678, &text));
  EXPECT_EQ(text, "The remote computer does not answer.");
  // A number with an empty text in the script is still a known one: the call succeeds with "".
  // Only a number without any text, such as 9999, gives false.
  ASSERT_TRUE(ras.GetErrorString(623, &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ras.GetErrorString(9999, &text));

  EXPECT_FALSE(ras.IsAutodialDisabled());
  EXPECT_TRUE(ras.SetAutodialDisabled(true));
  EXPECT_TRUE(ras.IsAutodialDisabled());
}

// Replaces the whole script. The stream is a temporary, so the file is flushed and closed before
// the function returns and the next open or dial sees all of it. A RegistryTestDirs must be alive,
// or the text would go to another machine folder.
void WriteScript(const std::string& text) {
  std::filesystem::create_directories(tz::MachineDir());
  std::ofstream(tz::RasScriptPath()) << text;
}

TEST(OpenRasService, ComesFromTheMachineFolderAndIsSharedByItsOpeners) {
  RegistryTestDirs dirs;
  std::string error;
  // A failed open gives null and the reason, and does not stick: each later call looks at the file
  // again, as the two scripts below show.
  EXPECT_EQ(tz::OpenRasService(&error), nullptr);
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;

  WriteScript("[entry A]\ncolour = red\n");
  EXPECT_EQ(tz::OpenRasService(&error), nullptr);
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;

  WriteScript("[entry A]\nstep = 1\n");
  std::shared_ptr<tz::RasService> first = tz::OpenRasService(&error);
  ASSERT_NE(first, nullptr) << error;
  std::shared_ptr<tz::RasService> second = tz::OpenRasService();
  EXPECT_EQ(first, second);
  // GetDialCount is asked of the scripted class, hence the cast. Its result is a further owner of
  // the same service.
  auto scripted = std::dynamic_pointer_cast<tz::ScriptedRas>(first);
  ASSERT_NE(scripted, nullptr);
  tz::RasDialParams params;
  params.entryName = "A";
  tz::RasHandle handle = 0;
  ASSERT_EQ(scripted->Dial(params, nullptr, &handle), 0u);
  EXPECT_EQ(scripted->GetDialCount("A"), 1u);

  // Once nobody holds it, the next opener gets a fresh service.
  first.reset();
  second.reset();
  // If this owner were kept, the old service would live on and the next opener would see its dial
  // count of 1.
  scripted.reset();
  auto fresh = std::dynamic_pointer_cast<tz::ScriptedRas>(tz::OpenRasService());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->GetDialCount("A"), 0u);
}

// The last error of a dial by the service's own reports, after it ended; the connection is
// hung up again.
uint32_t DialEnd(tz::RasService& ras, const std::string& entry, size_t* reportCount = nullptr) {
  // Returns what Dial returned if the dial did not start, otherwise 0 for a connection or the
  // error of the last report. 0xFFFFFFFF means that the next report did not come in time, so the
  // script line must end in a connection or an error and not in "hold".
  Reports reports;
  tz::RasDialParams params;
  params.entryName = entry;
  tz::RasHandle handle = 0;
  const uint32_t started = ras.Dial(params, reports.Notifier(), &handle);
  if (started != 0) return started;
  for (size_t n = 1;; ++n) {
    if (!reports.WaitFor(n)) return 0xFFFFFFFF;
    const Reports::Item last = reports.Items().back();
    if (last.error != 0 || last.state == tz::kRasStateConnected) {
      // Counted before hanging up, so it covers the reports up to and including the final one.
      if (reportCount != nullptr) *reportCount = reports.Items().size();
      ras.HangUp(handle);
      return last.error;
    }
  }
}

// A service opened from its file reads the file again at each dial and each listing of the
// phone book, in the orders a user edits it: an unchanged file goes on with its dial lines,
// a changed one is used from its first dial line, one that cannot be read or used fails the
// dial and the listing with the reason, and the mended one is used at once. The service's
// connections stay through all of it.
TEST(OpenRasService, EachDialAndListingTakeTheFileAsItIsNow) {
  RegistryTestDirs dirs;
  WriteScript(
      "[entry A]\nstep = 1\ndial = busy\ndial = 0 error:678\ndial = 0 connected\n[entry U]\nup = 1\n");
  auto ras = std::dynamic_pointer_cast<tz::ScriptedRas>(tz::OpenRasService());
  ASSERT_NE(ras, nullptr);
  EXPECT_EQ(DialEnd(*ras, "A"), tz::kRasErrorLineBusy);
  EXPECT_EQ(DialEnd(*ras, "A"), tz::kRasErrorNoAnswer) << "the same file goes on with its dial lines";

  // Two dials have been made by now. If the position carried over to this file, the next dial
  // would be past its two lines and repeat the last one, "busy", and not connect. Entry U is gone
  // from the text, but its connection is expected to stay.
  WriteScript("[entry A]\nstep = 1\ndial = 0 1 connected\ndial = busy\n[entry B]\nuser = bo\n");
  std::vector<std::string> names;
  ASSERT_EQ(ras->EnumEntries(&names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  size_t reports = 0;
  EXPECT_EQ(DialEnd(*ras, "A", &reports), 0u) << "the changed file's first dial line";
  // States 0 and 1 and the connection. The old file's third line, "0 connected", would also have
  // ended in 0 but with two reports, so the count tells the files apart.
  EXPECT_EQ(reports, 3u);
  tz::RasDialParams stored;
  ASSERT_EQ(ras->GetEntryDialParams("B", &stored), 0u);
  EXPECT_EQ(stored.userName, "bo");

  // The faults are functions so that each is made only when its turn comes in the loop; they all
  // act on the same file.
  struct Fault {
    const char* label;
    std::function<void()> make;
    std::vector<std::string> said;  // parts of the error text
  };
  const Fault faults[] = {
      {"a word the file does not know",
       [] { WriteScript("[entry A]\nstep = 1\ndial = 0 1 conected\n"); },
       {tz::RasScriptPath() + ": line 3: ", "unknown word 'conected'"}},
      {"a file that is gone",
       [] { std::filesystem::remove(tz::RasScriptPath()); },
       {tz::RasScriptPath() + ": "}},
  };
  for (const Fault& fault : faults) {
    fault.make();
    // Not 0, so that the check below sees Dial clear it.
    tz::RasHandle handle = 7;
    tz::RasDialParams params;
    params.entryName = "A";
    EXPECT_EQ(ras->Dial(params, nullptr, &handle), tz::kRasErrorCannotStart) << fault.label;
    EXPECT_EQ(handle, 0u) << fault.label;
    std::string text;
    ASSERT_TRUE(ras->GetErrorString(tz::kRasErrorCannotStart, &text)) << fault.label;
    // rfind with position 0 can match only at the start, so this tests for a prefix. The path and
    // the reason are then looked for anywhere in the text.
    EXPECT_EQ(text.rfind(tz::kRasCannotStartText, 0), 0u) << text;
    for (const std::string& part : fault.said) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(ras->EnumEntries(&names), tz::kRasErrorCannotStart) << fault.label;
    // The list still held A and B from the earlier call, so the failed listing must have emptied
    // it.
    EXPECT_TRUE(names.empty()) << fault.label;
    EXPECT_EQ(ras->GetEntryDialParams("A", &stored), tz::kRasErrorCannotStart) << fault.label;
    std::vector<tz::RasConnection> connections;
    ASSERT_EQ(ras->EnumConnections(&connections), 0u);
    ASSERT_EQ(connections.size(), 1u) << "the connection that was up stays";
    EXPECT_EQ(connections[0].entryName, "U");
  }

  // Mended, with the text the service last used before the faults: used at once, from its
  // first dial line.
  WriteScript("[entry A]\nstep = 1\ndial = 0 1 connected\ndial = busy\n[entry B]\nuser = bo\n");
  // The text is the same as before the faults. A service that only compared it with the last good
  // text would go on with the second line and report busy; a result of 0 with three reports shows
  // that it started again.
  EXPECT_EQ(DialEnd(*ras, "A", &reports), 0u);
  EXPECT_EQ(reports, 3u);
  EXPECT_EQ(DialEnd(*ras, "A"), tz::kRasErrorLineBusy);
  std::string text;
  // The reason belongs to the fault and goes away with it: once the file is usable again, this
  // number has no text.
  EXPECT_FALSE(ras->GetErrorString(tz::kRasErrorCannotStart, &text)) << text;
  ASSERT_EQ(ras->EnumEntries(&names), 0u);
  EXPECT_EQ(names.size(), 2u);
  // What the service has seen counts every dial it looked up.
  EXPECT_EQ(ras->GetDialCount("A"), 5u);
}

}  // namespace
