/*
 * Hands script text straight to ParseRasScript, with no file or service involved, and checks the
 * entries, dials and error messages that come back. One test reads a well-formed script field by
 * field, one runs a table of malformed texts against a part of the expected message, and one goes
 * just past three size limits.
 */
#include "platform/ras/RasScript.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tz::RasScript;
using tz::RasScriptDial;

TEST(RasScript, ReadsEntriesCredentialsAndDials) {
  // The uneven blanks are deliberate: those around names and values are dropped, while the one
  // inside "two words" has to survive.
  const char* text =
      "# a comment\n"
      "error 700 = The modem made a noise.\n"
      "\n"
      "[entry  Office ISP ]\n"
      "user = jo\n"
      "password =  two words \n"
      "domain = WORK\n"
      "callback = 5551234\n"
      "phone = 5550000\n"
      "accepts = other words\n"
      "up = 1\n"
      "step = 20\n"
      "dial = 0 1 2@500 connected@7\n"
      "dial = busy\n"
      "dial = 0 17 hold\n"
      "dial = 3 error:700\n"
      "dial = 4 5\n"
      "[entry Home]\n";
  RasScript script;
  std::string error;
  ASSERT_TRUE(tz::ParseRasScript(text, &script, &error)) << error;
  EXPECT_EQ(script.errorTexts.at(700), "The modem made a noise.");
  ASSERT_EQ(script.entries.size(), 2u);
  const tz::RasScriptEntry& office = script.entries[0];
  EXPECT_EQ(office.name, "Office ISP");
  EXPECT_EQ(office.stored.entryName, "Office ISP");
  EXPECT_EQ(office.stored.userName, "jo");
  EXPECT_EQ(office.stored.password, "two words");
  EXPECT_EQ(office.stored.domain, "WORK");
  EXPECT_EQ(office.stored.callbackNumber, "5551234");
  EXPECT_EQ(office.stored.phoneNumber, "5550000");
  // The "accepts" line sets both the flag and the text, apart from the stored password. A script
  // can so describe an entry whose stored password is refused.
  EXPECT_TRUE(office.checksPassword);
  EXPECT_EQ(office.acceptedPassword, "other words");
  EXPECT_TRUE(office.up);
  ASSERT_EQ(office.dials.size(), 5u);

  const RasScriptDial& first = office.dials[0];
  ASSERT_EQ(first.steps.size(), 3u);
  EXPECT_EQ(first.steps[0].state, 0u);
  // A state without "@" takes the entry's step, here 20, and "2@500" overrides it for that one
  // state. The delay of "connected@7" belongs to the end of the dial and adds no fourth step.
  EXPECT_EQ(first.steps[0].delayMs, 20u);  // the entry's step
  EXPECT_EQ(first.steps[2].delayMs, 500u);
  EXPECT_EQ(first.end, RasScriptDial::End::kConnected);
  EXPECT_EQ(first.endDelayMs, 7u);

  // The single word "busy" stands for a whole dial: the parser supplies the three states and the
  // error itself.
  const RasScriptDial& busy = office.dials[1];
  EXPECT_EQ(busy.steps.size(), 3u);
  EXPECT_EQ(busy.end, RasScriptDial::End::kError);
  EXPECT_EQ(busy.error, tz::kRasErrorLineBusy);

  EXPECT_EQ(office.dials[2].end, RasScriptDial::End::kHold);
  EXPECT_EQ(office.dials[2].steps.back().state, tz::kRasStateWaitForCallback);
  EXPECT_EQ(office.dials[3].error, 700u);
  EXPECT_EQ(office.dials[4].end, RasScriptDial::End::kConnected);  // a line that ends in a state

  EXPECT_EQ(script.entries[1].name, "Home");
  EXPECT_FALSE(script.entries[1].up);
  EXPECT_FALSE(script.entries[1].checksPassword);
  EXPECT_TRUE(script.entries[1].dials.empty());
}

TEST(RasScript, RefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {
      {"user = jo\n", "line 1"},
      {"[entry A]\nuser = jo\ncolour = red\n", "line 3: unknown name 'colour'"},
      {"[Home]\n", "[entry NAME]"},
      {"[entry ]\n", "needs a name"},
      {"[entry A]\n[entry A]\n", "twice"},
      {"[entry A]\ndial = 0 connected 1\n", "nothing may follow"},
      {"[entry A]\ndial = 0 jump\n", "unknown word"},
      {"[entry A]\ndial = 0 error:0\n", "bad error number"},
      {"[entry A]\ndial = 0@x\n", "bad delay"},
      {"[entry A]\ndial = 0@600001\n", "bad delay"},
      {"[entry A]\ndial = 8192\n", "unknown word"},  // the done state is "connected"
      {"[entry A]\nup = maybe\n", "'up'"},
      {"[entry A]\nnovalue\n", "NAME = VALUE"},
  };
  for (const Case& c : cases) {
    RasScript script;
    std::string error;
    EXPECT_FALSE(tz::ParseRasScript(c.text, &script, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    // Nothing of a refused script is kept, even where "[entry A]" was read correctly before the
    // bad line.
    EXPECT_TRUE(script.entries.empty());
  }
}

TEST(RasScript, KeepsToItsBounds) {
  std::string many;
  // The "<=" makes one entry more than allowed. The names e0, e1 and so on differ, so the check
  // for a repeated name cannot be what refuses the text.
  for (size_t i = 0; i <= tz::kRasScriptMaxEntries; ++i) many += "[entry e" + std::to_string(i) + "]\n";
  RasScript script;
  std::string error;
  EXPECT_FALSE(tz::ParseRasScript(many, &script, &error));
  EXPECT_NE(error.find("too many entries"), std::string::npos);

  std::string states = "[entry A]\ndial =";
  for (size_t i = 0; i <= tz::kRasScriptMaxSteps; ++i) states += " 1";
  EXPECT_FALSE(tz::ParseRasScript(states, &script, &error));
  EXPECT_NE(error.find("too many states"), std::string::npos);

  // One byte over the limit. The text is a single long comment line, so its size is the only thing
  // to refuse.
  EXPECT_FALSE(tz::ParseRasScript(std::string(tz::kRasScriptMaxBytes + 1, '#'), &script, &error));
}

}  // namespace
