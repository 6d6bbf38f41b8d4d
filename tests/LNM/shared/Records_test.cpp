/*
 * Pins the byte layout of the link records by comparing ToBytes() with strings written out by hand
 * and feeding bytes back through FromBytes(). Numbers take four bytes, lowest first; a short text
 * is one length byte and its characters. A record begins with a 1 and its object id, followed by
 * its own version. The expected strings are given their length because they contain zero bytes,
 * where a plain literal would be cut off. The proxy engine's settings and running state are
 * checked apart from that, through the registry and a named mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LNM/shared/DialerState.h"
#include "LNM/shared/DunPerf.h"
#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IcsStats.h"
#include "LNM/shared/IpRange.h"
#include "LNM/shared/TzInformation.h"
#include "common/records/ObjectMessage.h"
#include "platform/archive/Archive.h"
#include "platform/named/NamedMutex.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempFolder.h"

namespace {

// Has to be the key CTzInformation reads, or the values set below would not be found.
constexpr char kProxySetupKey[] = ".DEFAULT\\Software\\Brambleworks\\Corvantile\\HTTP\\Setup";

TEST(IcsConfRecord, BytesAreWordsTextsThenBothListsAndBoundsHold) {
  CIcsConf conf;
  conf.SetObjectId(3);
  // Every word gets a different value, so two swapped words would show. The loop to 10 below
  // relies on there being ten of them.
  for (uint32_t i = 0; i < CIcsConf::kWordCount; ++i) conf.m_words[i] = i + 1;
  conf.m_text = "t";
  conf.m_internetAdapter = "eth0";
  conf.m_homeAdapter = "eth1";
  conf.m_internetAdapters = {"eth0", "ppp0"};
  conf.m_homeAdapters = {"eth1"};
  std::string expected("\x01\0\0\0\x03\0\0\0\x01\0\0\0", 12);
  for (char i = 1; i <= 10; ++i) expected += std::string{i, 0, 0, 0};
  // The literals are broken after each length byte because a hex escape swallows every hex digit
  // that follows, and the "e" of "eth0" is one. The list parts are 14 and 9 bytes long: a
  // four-byte count, then five bytes for each name.
  expected += std::string(
                  "\x01t\x04"
                  "eth0\x04"
                  "eth1") +
              std::string(
                  "\x02\0\0\0\x04"
                  "eth0\x04"
                  "ppp0",
                  14) +
              std::string(
                  "\x01\0\0\0\x04"
                  "eth1",
                  9);
  ASSERT_EQ(conf.ToBytes(), expected);
  CIcsConf read;
  read.FromBytes(expected);
  EXPECT_EQ(read.m_words, conf.m_words);
  EXPECT_EQ(read.m_internetAdapters, conf.m_internetAdapters);
  EXPECT_EQ(read.m_homeAdapters, conf.m_homeAdapters);

  // Texts of at most 255 bytes in lists of at most 256; a block's texts at most 256.
  struct Case {
    size_t listTexts;
    size_t listTextBytes;
    size_t adapterBytes;
    bool readable;
  };
  // The first case sits on all three limits at once and must be read. Each of the others goes one
  // past a single limit and keeps the rest small, so it is clear which limit refused it.
  for (const Case& c :
       {Case{256, 255, 256, true}, Case{257, 4, 4, false}, Case{1, 256, 4, false}, Case{1, 4, 257, false}}) {
    CIcsConf big;
    big.m_homeAdapters.assign(c.listTexts, std::string(c.listTextBytes, 'a'));
    big.m_internetAdapter.assign(c.adapterBytes, 'b');
    CIcsConf back;
    if (c.readable) {
      EXPECT_NO_THROW(back.FromBytes(big.ToBytes()));
      EXPECT_EQ(back.m_homeAdapters.size(), c.listTexts);
    } else {
      EXPECT_THROW(back.FromBytes(big.ToBytes()), tz::ArchiveError) << c.listTexts << " " << c.listTextBytes;
    }
  }

  // Block texts: at most 255 bytes and a zero in, up to the zero or 256 bytes out.
  CIcsConf::Block block{};
  // Of the 300 bytes 255 are kept, and the zero at index 255 ends the field of 256.
  CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, std::string(300, 'x'));
  EXPECT_EQ(CIcsConf::BlockText(block, CIcsConf::kInternetOffset), std::string(255, 'x'));
  EXPECT_EQ(block[CIcsConf::kInternetOffset + 255], 0);
  // Fills the field with no zero in it, so the reader has to stop at the field's end and not run
  // into the next one.
  std::fill(block.begin() + CIcsConf::kTextOffset, block.begin() + CIcsConf::kTextOffset + 256, 'y');
  EXPECT_EQ(CIcsConf::BlockText(block, CIcsConf::kTextOffset), std::string(256, 'y'));
  // Word 9 begins at byte 9 * 4 = 36, lowest byte first: 0x44 lands at 36 and 0x11 at 39.
  CIcsConf::PutBlockWord(block, 9, 0x11223344);
  EXPECT_EQ(block[36], 0x44);
  EXPECT_EQ(block[39], 0x11);
}

TEST(IpRangeRecord, BytesAreBaseVersionUpperLower) {
  // The constructor takes the lower address first while the bytes carry the upper one first. The
  // 30 bytes are twelve for base and version and nine for each address.
  CIpRange range("10.0.0.1", "10.0.0.9");
  range.SetObjectId(7);
  const std::string expected(
      "\x01\0\0\0\x07\0\0\0\x01\0\0\0\x08"
      "10.0.0.9\x08"
      "10.0.0.1",
      30);
  EXPECT_EQ(range.ToBytes(), expected);
  // Any version is read.
  std::string newer = expected;
  // Byte 8 is the lowest byte of the version, after the eight bytes of the base part.
  newer[8] = 5;
  CIpRange read;
  read.FromBytes(newer);
  EXPECT_EQ(read.m_upperAddress, "10.0.0.9");
  EXPECT_EQ(read.m_lowerAddress, "10.0.0.1");
}

TEST(IpRangeRecord, ABoundIsFourDecimalPartsOfAByteEach) {
  struct Case {
    const char* text;
    bool full;
  };
  const std::vector<Case> cases = {{"0.0.0.0", true},         {"192.168.0.255", true},
                                   {"255.255.255.255", true}, {"10.0.0", false},
                                   {"10.0.0.1.5", false},     {"256.1.1.1", false},
                                   {"10.0.0.0x1", false},     {"10.0.0.-1", false},
                                   {"localhost", false},      {"", false},
                                   {"10.0.0.1 ", false},      {"10..0.1", false},
                                   {"router.a.b.c", false}};
  for (const Case& c : cases) EXPECT_EQ(CIpRange::IsFullAddress(c.text), c.full) << '"' << c.text << '"';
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
  // Port 8080 is 0x1f90, hence the bytes 90 1f.
  EXPECT_EQ(bytes, expected);
  CTzInformation read;
  read.FromBytes(bytes);
  EXPECT_EQ(read.m_addresses, info.m_addresses);
  EXPECT_EQ(read.m_port, 8080);

  // The count begins at byte 37, so the cut at 42 leaves it whole with a single byte behind it.
  // Setting bytes 38 and 39 turns the 2 into 0x00ffff02, or 16776962 addresses, which the reader
  // must refuse from the bytes it has.
  std::string forged = bytes.substr(0, 42);
  forged[38] = '\xff';
  forged[39] = '\xff';
  CTzInformation refused;
  EXPECT_THROW(refused.FromBytes(forged), tz::ArchiveError);
}

TEST(TzInformationRecord, ReadsTheProxyEngineValuesWithoutWritingThem) {
  testsupport::TempHome folder;
  CTzInformation info;
  info.Fill();
  // With nothing stored the port falls back to 80, and looking for it must not create the key.
  EXPECT_EQ(info.m_port, 80);
  EXPECT_EQ(info.m_acceptAddress, "");
  EXPECT_EQ(info.m_running, 0);
  EXPECT_FALSE(tz::Registry::KeyExists(tz::RegRoot::kUsers, kProxySetupKey));
  // The computer's own address list leaves the loopback addresses out.
  for (const std::string& address : info.m_addresses) EXPECT_NE(address.rfind("127.", 0), 0u) << address;

  tz::Registry::SetString(tz::RegRoot::kUsers, kProxySetupKey, "Port", "8080");
  tz::Registry::SetString(tz::RegRoot::kUsers, kProxySetupKey, "AcceptIP", "192.168.1.1");
  EXPECT_EQ(CTzInformation::ReadProxyPort(), 8080);
  EXPECT_EQ(CTzInformation::ReadProxyAcceptIp(), "192.168.1.1");
  // The port is accepted as text, as above, and as a number.
  tz::Registry::SetDword(tz::RegRoot::kUsers, kProxySetupKey, "Port", 3128);
  EXPECT_EQ(CTzInformation::ReadProxyPort(), 3128);
  // A number where the address should be is no address.
  tz::Registry::SetDword(tz::RegRoot::kUsers, kProxySetupKey, "AcceptIP", 5);
  EXPECT_EQ(CTzInformation::ReadProxyAcceptIp(), "");

  tz::NamedMutex running = tz::NamedMutex::Create("CorvantileEngineApp");
  // If the name were already held elsewhere, the check for a running engine would prove nothing.
  ASSERT_TRUE(running.Held());
  EXPECT_TRUE(CTzInformation::IsProxyEngineRunning());
  running.Release();
  EXPECT_FALSE(CTzInformation::IsProxyEngineRunning());
}

}  // namespace

namespace {

TEST(LinkRecords, DialerStateAndDunPerfBytesAndAVersionOneDunPerf) {
  CDialerState state(3, 676, "Connected", "busy", "ISP");
  state.SetObjectId(2);
  // Error 676 is 0x2a4, hence the bytes a4 02. The texts come last, each behind its length byte.
  EXPECT_EQ(state.ToBytes(), std::string("\x01\0\0\0\x02\0\0\0\x01\0\0\0\x03\0\0\0\xa4\x02\0\0"
                                         "\x09"
                                         "Connected\x04"
                                         "busy\x03"
                                         "ISP",
                                         39));
  CDunPerf perf;
  perf.m_bytesReceived = 1;
  perf.m_bytesSent = 2;
  perf.m_speed = 3;
  perf.m_routeAge = 4;
  perf.m_connectTime = 5;
  perf.m_timeStamp = 6;
  perf.m_connectionName = "N";
  perf.m_icsStats.m_counters[0] = 7;
  // The sharing record inside: base, version 1 and the first counter, then 21 zeros for the other
  // five counters and the empty text's length byte.
  const std::string ics = std::string("\x01\0\0\0\0\0\0\0\x01\0\0\0\x07\0\0\0", 16) + std::string(21, '\0');
  // Ends with the connection name. The route age, 4, is missing from the run 1, 2, 3, 5, 6 because
  // version 2 adds it after the name.
  const std::string head(
      "\x01\0\0\0\0\0\0\0\x02\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0\x05\0\0\0\x06\0\0\0\x01N", 34);
  EXPECT_EQ(perf.ToBytes(), head + std::string("\x04\0\0\0", 4) + ics);
  // Version 1 has no route age and goes on with the sharing record.
  std::string v1 = head;
  v1[8] = 1;
  CDunPerf read;
  read.FromBytes(v1 + ics);
  EXPECT_EQ(read.m_routeAge, 0u);
  EXPECT_EQ(read.m_connectionName, "N");
  EXPECT_EQ(read.m_icsStats.m_counters[0], 7u);
  EXPECT_EQ(read.m_timeStamp, 6);
}

// The link records read back from their own bytes field for field, the sharing counters in
// their order.
TEST(LinkRecords, DialerStateIcsStatsAndDunPerfReadBackFromTheirBytes) {
  CIcsStats stats;
  stats.SetObjectId(4);
  // Distinct values from 0x10 to 0x15, so a counter read into the wrong place is noticed.
  for (uint32_t i = 0; i < CIcsStats::kCounterCount; ++i) stats.m_counters[i] = 0x10 + i;
  stats.m_text = "up";
  const std::string statsBytes(
      "\x01\0\0\0\x04\0\0\0\x01\0\0\0\x10\0\0\0\x11\0\0\0\x12\0\0\0\x13\0\0\0\x14\0\0\0\x15\0\0\0\x02up", 39);
  ASSERT_EQ(stats.ToBytes(), statsBytes);
  CIcsStats statsBack;
  statsBack.FromBytes(statsBytes);
  EXPECT_EQ(statsBack.m_counters, stats.m_counters);
  EXPECT_EQ(statsBack.m_text, "up");

  const CDialerState state(3, 676, "Connected", "busy", "ISP");
  CDialerState stateBack;
  stateBack.FromBytes(state.ToBytes());
  EXPECT_EQ(stateBack.m_state, 3u);
  EXPECT_EQ(stateBack.m_error, 676u);
  EXPECT_EQ(stateBack.m_stateText, "Connected");
  EXPECT_EQ(stateBack.m_errorText, "busy");
  EXPECT_EQ(stateBack.m_connectionName, "ISP");

  CDunPerf perf;
  perf.m_routeAge = 4;
  perf.m_connectTime = 5;
  perf.m_icsStats = stats;
  CDunPerf perfBack;
  perfBack.FromBytes(perf.ToBytes());
  EXPECT_EQ(perfBack.m_routeAge, 4u);
  EXPECT_EQ(perfBack.m_connectTime, 5);
  EXPECT_EQ(perfBack.m_icsStats.m_counters, stats.m_counters);
  // Comparing the bytes again also covers what is not checked by name here, such as the sharing
  // record's text.
  EXPECT_EQ(perfBack.ToBytes(), perf.ToBytes());
}

}  // namespace
