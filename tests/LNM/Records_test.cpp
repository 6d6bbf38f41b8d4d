/*
 * Pins the byte layout of the address range and machine records against literal strings, and
 * checks how the machine record reads the proxy settings. The layout tests write a record, compare
 * the bytes and read them back into a fresh object; the settings test goes from no stored key to
 * stored values and then to a held named mutex.
 */
#include <gtest/gtest.h>

#include <string>

#include "LNM/shared/IpRange.h"
#include "LNM/shared/TzInformation.h"
#include "engine/control/shared/ObjectMessage.h"
#include "platform/archive/Archive.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/engine/control/shared/TempFolder.h"

namespace {

constexpr char kProxySetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP\\Setup";

TEST(IpRangeRecord, BytesAreBaseVersionUpperLower) {
  CIpRange range("10.0.0.1", "10.0.0.9");
  range.SetObjectId(7);
  // The length is given because the literal holds zero bytes: three 4-byte numbers make 12 and two
  // texts of 1 + 8 make 18, so 30.
  const std::string expected(
      "\x01\0\0\0\x07\0\0\0\x01\0\0\0\x08"
      "10.0.0.9\x08"
      "10.0.0.1",
      30);
  EXPECT_EQ(range.ToBytes(), expected);
  // Any version is read.
  std::string newer = expected;
  // Byte 8 is the low byte of the version, after the 8 bytes of the base.
  newer[8] = 5;
  CIpRange read;
  read.FromBytes(newer);
  EXPECT_EQ(read.m_upperAddress, "10.0.0.9");
  EXPECT_EQ(read.m_lowerAddress, "10.0.0.1");
}

TEST(TzInformationRecord, BytesRoundTripAndACountPastTheBytesIsRefused) {
  CTzInformation info;
  info.m_machineName = "host";
  info.m_acceptAddress = "192.168.1.1";
  info.m_addresses = {"192.168.1.1", "10.0.0.2"};
  info.m_port = 8080;
  info.m_running = 1;
  const std::string bytes = info.ToBytes();
  // Base, version, name, accept address, port, running, count, addresses.
  const std::string expected(
      "\x01\0\0\0\0\0\0\0\x01\0\0\0\x04host\x0b"
      "192.168.1.1\x90\x1f\0\0\x01\0\0\0\x02\0\0\0\x0b"
      "192.168.1.1\x08"
      "10.0.0.2",
      62);
  EXPECT_EQ(bytes, expected);
  CTzInformation read;
  read.FromBytes(bytes);
  EXPECT_EQ(read.m_addresses, info.m_addresses);
  EXPECT_EQ(read.m_port, 8080);

  // The count sits at bytes 37 to 40, so 42 bytes keep it and one byte of the list. Setting its
  // middle bytes turns 2 into 0x00FFFF02, over 16 million addresses.
  std::string forged = bytes.substr(0, 42);
  forged[38] = '\xff';
  forged[39] = '\xff';
  CTzInformation refused;
  EXPECT_THROW(refused.FromBytes(forged), tz::ArchiveError);
}

TEST(TzInformationRecord, ReadsTheProxyEngineValuesWithoutWritingThem) {
  TempFolder folder;
  CTzInformation info;
  info.Fill();
  EXPECT_EQ(info.m_port, 80);
  EXPECT_EQ(info.m_acceptAddress, "");
  EXPECT_EQ(info.m_running, 0);
  // Fill fell back to its defaults and must not have stored them.
  EXPECT_FALSE(tz::Registry::KeyExists(tz::RegRoot::kUsers, kProxySetupKey));
  for (const std::string& address : info.m_addresses) EXPECT_NE(address.rfind("127.", 0), 0u) << address;

  tz::Registry::SetString(tz::RegRoot::kUsers, kProxySetupKey, "Port", "8080");
  tz::Registry::SetString(tz::RegRoot::kUsers, kProxySetupKey, "AcceptIP", "192.168.1.1");
  EXPECT_EQ(CTzInformation::ReadProxyPort(), 8080);
  EXPECT_EQ(CTzInformation::ReadProxyAcceptIp(), "192.168.1.1");
  // The port is read from a number as well as from text.
  tz::Registry::SetDword(tz::RegRoot::kUsers, kProxySetupKey, "Port", 3128);
  EXPECT_EQ(CTzInformation::ReadProxyPort(), 3128);
  // A number where the address should be is no address.
  tz::Registry::SetDword(tz::RegRoot::kUsers, kProxySetupKey, "AcceptIP", 5);
  EXPECT_EQ(CTzInformation::ReadProxyAcceptIp(), "");

  tz::NamedMutex running = tz::NamedMutex::Create("CorvantileEngineApp");
  ASSERT_TRUE(running.Held());
  EXPECT_TRUE(CTzInformation::IsProxyEngineRunning());
  running.Release();
  EXPECT_FALSE(CTzInformation::IsProxyEngineRunning());
}

}  // namespace
