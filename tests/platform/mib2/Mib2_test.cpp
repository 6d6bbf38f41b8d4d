/*
 * Checks how the MIB-II route, interface and address tables are built from kernel text files. Most
 * tests write those files into a temporary folder through the fixture and point the reader at it,
 * so the results don't depend on the computer; the last test reads the real system. Interface
 * names link the tables: a name from a route or an address is looked up in the sysfs folder to get
 * its index, and 0 stands for no index.
 */
#include "platform/mib2/Mib2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/core/Clock.h"
#include "tests/platform/mib2/Mib2Fixture.h"

namespace {

// Default address source, which keeps the computer's own addresses out of the tests.
std::vector<tz::Mib2InterfaceAddress> NoAddresses() {
  return {};
}

// GoogleTest builds a new object for each test, so each gets its own folder. SetUp writes
// interfaces but no route table; a test that needs routes writes them itself.
class Mib2Test : public testing::Test {
 protected:
  void SetUp() override {
    m_fixture.SetInterfaces({{"eth0", 2, 1000, "00:11:22:33:44:55", 1000, 2000}, {"wlan0", 3, -1, "", 0, 0}});
  }
  tz::Mib2 Make(tz::Mib2::AddressSource addresses = &NoAddresses) {
    return tz::Mib2(m_fixture.Root(), addresses);
  }

  Mib2Fixture m_fixture;
};

TEST_F(Mib2Test, ReadsTheRoutesThatAreUpInTableOrder) {
  m_fixture.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"},
                       {"eth0", "192.168.1.0", "0.0.0.0", "255.255.255.0", 0x0001},
                       {"wlan0", "10.0.0.0", "0.0.0.0", "255.0.0.0", 0x0000},
                       {"wlan0", "0.0.0.0", "10.0.0.1", "0.0.0.0"}});
  tz::Mib2 mib = Make();
  ASSERT_TRUE(mib.IsAvailable());
  const std::vector<tz::Mib2Route> routes = mib.ReadRoutes();
  // The third row has flags 0, without the up bit 0x0001, so it is dropped and routes[2] is the
  // fourth row written.
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].dest, 0u);
  EXPECT_EQ(routes[0].nextHop, Mib2Fixture::NetworkOrder("192.168.1.1"));
  EXPECT_EQ(routes[0].ifIndex, 2u);
  EXPECT_EQ(routes[0].ifName, "eth0");
  // MIB-II route types: 4 is indirect, for flags 0x0003 with a gateway, and 3 is direct, for
  // 0x0001 without one.
  EXPECT_EQ(routes[0].type, 4u);
  EXPECT_EQ(routes[1].dest, Mib2Fixture::NetworkOrder("192.168.1.0"));
  EXPECT_EQ(routes[1].mask, Mib2Fixture::NetworkOrder("255.255.255.0"));
  EXPECT_EQ(routes[1].type, 3u);
  EXPECT_EQ(routes[2].ifIndex, 3u);
  EXPECT_EQ(routes[2].nextHop, Mib2Fixture::NetworkOrder("10.0.0.1"));
}

TEST_F(Mib2Test, ARouteAgesFromWhenItWasFirstSeen) {
  std::atomic<uint32_t> now{4000000000u};  // wraps while the test runs
  tz::SetTickSource([&] { return now.load(); });
  m_fixture.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
  tz::Mib2 mib = Make();
  EXPECT_EQ(mib.ReadRoutes().at(0).age, 0u);
  // The sum 4400000000 wraps to 105032704, yet the tick difference is still 400000000 ms, which
  // gives an age of 400000 seconds.
  now += 400000000u;
  EXPECT_EQ(mib.ReadRoutes().at(0).age, 400000u);
  // A route that went away and came back is a new route.
  m_fixture.SetRoutes({});
  // This read matters: the reader learns that the route is gone only by reading a table without
  // it. Otherwise the last age would be 400005.
  EXPECT_TRUE(mib.ReadRoutes().empty());
  m_fixture.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
  now += 5000;
  EXPECT_EQ(mib.ReadRoutes().at(0).age, 0u);
  // The source refers to the local counter, so it has to be removed before that goes out of scope.
  tz::SetTickSource(nullptr);
}

TEST_F(Mib2Test, ReadsInterfacesWithCountersSpeedAndHardwareAddress) {
  m_fixture.SetInterfaces({{"lo", 1, -1, "00:00:00:00:00:00", 10, 10},
                           {"eth0", 2, 1000, "00:11:22:33:44:55", (1ull << 32) + 5, 3000000000u},
                           {"eth1", 4, 10000, "zz:11", 0, 0},
                           {"tun0", 0, 0, "", 7, 8}});
  const std::vector<tz::Mib2Interface> rows = Make().ReadInterfaces();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].descr, "lo");
  EXPECT_EQ(rows[0].speed, 0u);
  // The explicit length is needed because the bytes are NULs, which would end a C string at once.
  EXPECT_EQ(rows[0].physAddress, std::string(6, '\0'));
  EXPECT_EQ(rows[1].index, 2u);
  // Speeds go from Mbit/s to bit/s: 1000 * 1000000 = 1000000000. For eth1 the product is 10^10,
  // above the 32-bit maximum, so that maximum is reported.
  EXPECT_EQ(rows[1].speed, 1000000000u);
  EXPECT_EQ(rows[1].physAddress, std::string("\x00\x11\x22\x33\x44\x55", 6));
  EXPECT_EQ(rows[1].inOctets, 5u);  // a 32-bit counter wraps
  EXPECT_EQ(rows[1].outOctets, 3000000000u);
  EXPECT_EQ(rows[2].speed, 0xFFFFFFFFu);  // 10 Gbit/s does not fit
  // A malformed hardware address gives an empty one, not the part that could be parsed.
  EXPECT_EQ(rows[2].physAddress, "");
  EXPECT_EQ(rows[3].descr, "tun0");
  // The fixture writes no sysfs folder for index 0, so the row comes from the counters file alone.
  EXPECT_EQ(rows[3].index, 0u);
  EXPECT_EQ(rows[3].inOctets, 7u);
}

TEST_F(Mib2Test, AddressesComeFromTheSourceWithTheKernelsIndexes) {
  tz::Mib2 mib = Make([] {
    return std::vector<tz::Mib2InterfaceAddress>{
        {"wlan0", Mib2Fixture::NetworkOrder("10.0.0.5"), Mib2Fixture::NetworkOrder("255.0.0.0")},
        {"eth0", Mib2Fixture::NetworkOrder("192.168.1.20"), Mib2Fixture::NetworkOrder("255.255.255.0")},
        {"gone0", Mib2Fixture::NetworkOrder("172.16.0.1"), 0}};
  });
  const std::vector<tz::Mib2Address> rows = mib.ReadAddresses();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ifIndex, 3u);
  EXPECT_EQ(rows[0].addr, Mib2Fixture::NetworkOrder("10.0.0.5"));
  EXPECT_EQ(rows[1].ifIndex, 2u);
  EXPECT_EQ(rows[1].netMask, Mib2Fixture::NetworkOrder("255.255.255.0"));
  // No sysfs folder exists for gone0; its address is still listed, with index 0.
  EXPECT_EQ(rows[2].ifIndex, 0u);
}

TEST_F(Mib2Test, InterfaceNamesNeverLeadOutOfTheNetFolder) {
  // From sys/class/net, "../../x" leads to sys/x. A real index file there makes the zeros below
  // prove that the name was rejected, not that a file was missing.
  std::filesystem::create_directories(m_fixture.Root() + "/sys/x");
  std::ofstream(m_fixture.Root() + "/sys/x/ifindex") << "7\n";
  m_fixture.SetRoutes({{"../../x", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
  tz::Mib2 mib = Make();
  EXPECT_EQ(mib.ReadRoutes().at(0).ifIndex, 0u);
  EXPECT_EQ(mib.InterfaceIndex("../../x"), 0u);
  EXPECT_EQ(mib.InterfaceIndex(".."), 0u);
  EXPECT_EQ(mib.InterfaceIndex("eth0"), 2u);
  EXPECT_FALSE(tz::IsPlainInterfaceName(""));
  EXPECT_FALSE(tz::IsPlainInterfaceName("."));
  EXPECT_FALSE(tz::IsPlainInterfaceName("a/b"));
  EXPECT_TRUE(tz::IsPlainInterfaceName("eth0.100"));
}

TEST_F(Mib2Test, FlagsAreReadAsTheKernelPrintsThemAndOnlyInsideTheNetFolder) {
  m_fixture.SetInterfaces(
      {{"lo", 1, -1, "", 0, 0, 0x9}, {"ppp0", 5, -1, "", 0, 0, 0x1091}, {"eth0", 2, 1000, "", 0, 0}});
  std::filesystem::create_directories(m_fixture.Root() + "/sys/x");
  // Readable flags outside the net folder, so an empty result for "../../x" can only come from the
  // name check.
  std::ofstream(m_fixture.Root() + "/sys/x/flags") << "0x10\n";
  std::filesystem::create_directories(m_fixture.Root() + "/sys/class/net/bad0");
  std::ofstream(m_fixture.Root() + "/sys/class/net/bad0/flags") << "0xzz\n";
  const tz::Mib2 mib = Make();
  EXPECT_EQ(mib.InterfaceFlags("lo"), 0x9u);
  EXPECT_EQ(mib.InterfaceFlags("ppp0"), 0x1091u);
  EXPECT_EQ(mib.InterfaceFlags("eth0"), std::nullopt);  // no flags file
  EXPECT_EQ(mib.InterfaceFlags("bad0"), std::nullopt);
  EXPECT_EQ(mib.InterfaceFlags("../../x"), std::nullopt);
  EXPECT_EQ(mib.InterfaceFlags(""), std::nullopt);
  // A file far past any flags text is not read.
  std::ofstream(m_fixture.Root() + "/sys/class/net/bad0/flags") << std::string(8192, '1');
  EXPECT_EQ(mib.InterfaceFlags("bad0"), std::nullopt);
}

TEST_F(Mib2Test, MissingOrDamagedTablesGiveNothing) {
  tz::Mib2 mib = Make();
  // Availability follows the route table file and is looked up on each call: the same object
  // reports true below once the file exists.
  EXPECT_FALSE(mib.IsAvailable());  // no route table written
  EXPECT_TRUE(mib.ReadRoutes().empty());

  // After the header come a row with a bad destination, a row cut short and a good one, so one
  // route remains.
  std::ofstream(m_fixture.Root() + "/proc/net/route")
      << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
      << "eth0\tnothex\t00000000\t0003\t0\t0\t0\t00000000\n"
      << "eth0\t00000000\n"
      << "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\n";
  // Two header lines, a line without a colon, and a row whose three counters end before the
  // transmit bytes in ninth place: none yields an interface.
  std::ofstream(m_fixture.Root() + "/proc/net/dev") << "h1\nh2\nno colon here\n eth0: 1 2 3\n";
  EXPECT_TRUE(mib.IsAvailable());
  EXPECT_EQ(mib.ReadRoutes().size(), 1u);
  EXPECT_TRUE(mib.ReadInterfaces().empty());
}

TEST(Mib2System, ReadsThisComputersTablesWithoutFailing) {
  tz::Mib2 mib;
  // Whatever this machine has: every interface it lists is one the kernel knows.
  for (const tz::Mib2Interface& row : mib.ReadInterfaces()) EXPECT_FALSE(row.descr.empty());
  bool loopback = false;
  for (const tz::Mib2InterfaceAddress& address : tz::Mib2::SystemAddresses()) {
    if (address.addr == Mib2Fixture::NetworkOrder("127.0.0.1")) loopback = true;
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
