/*
 * Checks the stored form of CIPMask, an address range, in its present version and in version 1,
 * and the parsing of dotted addresses into 32-bit numbers.
 */
#include "common/records/IPMask.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(IPMaskTest, BytesOfTheCurrentVersion) {
  CIPMask mask("10.0.0.0", "10.255.255.255");
  mask.SetObjectId(0x01020304);
  // The s suffix keeps the zero bytes that would otherwise end the string. The lengths 0x08 and
  // 0x0e count the 8 and 14 characters of the addresses.
  EXPECT_EQ(mask.ToBytes(),
            "\x01\0\0\0\x04\x03\x02\x01\x02\0\0\0\x08"s
            "10.0.0.0\x0e"
            "10.255.255.255");
  CIPMask copy;
  copy.FromBytes(mask.ToBytes());
  EXPECT_EQ(copy.GetObjectId(), 0x01020304u);
  EXPECT_EQ(copy.m_fromAddress, "10.0.0.0");
  EXPECT_EQ(copy.m_toAddress, "10.255.255.255");
}

TEST(IPMaskTest, VersionOneIsTheRangeOfItsOneAddress) {
  // Starts with two other addresses, so the test shows that reading replaces both.
  CIPMask mask("1.1.1.1", "2.2.2.2");
  mask.FromBytes(
      "\x01\0\0\0\x05\0\0\0\x01\0\0\0\x0b"s
      "192.168.0.5");
  EXPECT_EQ(mask.GetObjectId(), 5u);
  EXPECT_EQ(mask.m_fromAddress, "192.168.0.5");
  EXPECT_EQ(mask.m_toAddress, "192.168.0.5");
}

TEST(IPMaskTest, ParseAddressTable) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  const Case cases[] = {
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"192.168.1.200", true, 0xC0A801C8u},
      {"10.0.0.1", true, 0x0A000001u},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.4x", false, 0},
      {"host", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(CIPMask::ParseAddress(c.text, &value), c.ok) << c.text;
    // After a failure only the result counts; what the value then holds is left open.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}
