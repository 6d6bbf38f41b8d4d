/*
 * Checks the text form of a setting write: a name, a blank, a type digit (1 for a number, 0 for
 * text) and then the value.
 */
#include "common/records/SettingRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using setting_request::ParseWrite;

TEST(SettingRequest, SetTextsSplitAtTheFirstBlank) {
  struct Case {
    std::string text;
    bool parsed;
    std::string name;
    bool number;
    int32_t numberValue;
    std::string value;
  };
  const Case cases[] = {
      {"Port 1962", true, "Port", true, 962, "962"},
      {"IpAddr 0127.0.0.2", true, "IpAddr", false, 0, "127.0.0.2"},
      {"Name 0two words", true, "Name", false, 0, "two words"},
      {"Port 14294967297", true, "Port", true, 1, "4294967297"},
      {"Port ", true, "Port", false, 0, ""},
      {"NoBlank", false, "", false, 0, ""},
      {" 1962", false, "", false, 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<setting_request::NamedWrite> write = ParseWrite(c.text);
    ASSERT_EQ(write.has_value(), c.parsed) << c.text;
    if (!write) continue;
    EXPECT_EQ(write->name, c.name) << c.text;
    EXPECT_EQ(write->number, c.number) << c.text;
    EXPECT_EQ(write->numberValue, c.numberValue) << c.text;
    EXPECT_EQ(write->text, c.value) << c.text;
  }
  // The same type digit can also stand in front of a bare name.
  const setting_request::TypedName typed = setting_request::SplitTypedName("1Port");
  EXPECT_TRUE(typed.number);
  EXPECT_EQ(typed.name, "Port");
  EXPECT_TRUE(setting_request::SplitTypedName("").name.empty());
}

}  // namespace
