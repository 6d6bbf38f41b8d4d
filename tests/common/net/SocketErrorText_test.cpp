/*
 * Checks that a socket error number turns into its name, followed by a description where one
 * exists, and that the descriptions sit in the string table under fixed ids.
 */
#include "common/net/SocketErrorText.h"

#include <gtest/gtest.h>

#include <string>

#include "common/net/ManagedSocket.h"
#include "platform/core/StringTable.h"

namespace {

TEST(SocketErrorText, NameAndDescriptionByWinsockNumber) {
  struct Case {
    int code;
    const char* text;
  };
  // A code without a description gives the bare name, with no dash. The space that ends the 10046
  // text is part of the expected value.
  const Case cases[] = {
      {10009, "WSAEBADF"},
      {10061, "WSAECONNREFUSED - Connection refused."},
      {10004, "WSAEINTR - Interrupted function call."},
      {10046, "WSAEPFNOSUPPORT - Protocol family not supported. "},
      {10053, "WSAECONNABORTED - Connection aborted (by software)."},
      {10071, "WSAEREMOTE"},
      {10101, "WSAEDISCON - Graceful shutdown in progress."},
      {12345, "Unknown socket error"},
      {0, "Unknown socket error"},
      {10107, "Unknown socket error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(CManagedSocket::GetErrorText(c.code), c.text) << c.code;
  }
}

TEST(SocketErrorText, TheDescriptionsAreStringTableEntries148To184) {
  // Starts from an empty table, so whatever is found below was put there by the registration.
  tz::ClearStrings();
  RegisterSocketErrorStrings();
  EXPECT_EQ(tz::LoadString(124), "Unknown socket error");
  EXPECT_EQ(tz::LoadString(148), "Interrupted function call.");
  EXPECT_EQ(tz::LoadString(177), "Connection refused.");
  EXPECT_EQ(tz::LoadString(184), "Graceful shutdown in progress.");
  // Both ends belong to the range, 37 ids in all; the neighbours 147 and 185 must stay unset.
  for (uint32_t id = 148; id <= 184; ++id) EXPECT_TRUE(tz::HasString(id)) << id;
  EXPECT_FALSE(tz::HasString(147));
  EXPECT_FALSE(tz::HasString(185));
}

}  // namespace
