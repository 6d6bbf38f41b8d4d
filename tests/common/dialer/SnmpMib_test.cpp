/*
 * Checks a reader of the default route's interface against made-up interface, address and route
 * tables. The reader takes the first default route, looks up that route's interface and keeps the
 * answer for five seconds of the tick. Tests therefore change the tables or advance the tick and
 * watch whether the answer follows. Walks over single columns are checked on their own.
 */
#include "common/dialer/SnmpMib.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/core/Clock.h"
#include "tests/platform/mib2/Mib2Fixture.h"

namespace {

class SnmpMibTest : public testing::Test {
 protected:
  void SetUp() override {
    // The source reads a member of this object, so TearDown has to take it out before the object
    // goes.
    tz::SetTickSource([this] { return m_now.load(); });
    m_fixture.SetInterfaces({{"eth0", 2, 100, "00:11:22:33:44:55", 1000, 2000},
                             {"wlan0", 3, 54, "66:77:88:99:aa:bb", 3000000000u, 4000}});
    m_fixture.SetRoutes({{"eth0", "192.168.1.0", "0.0.0.0", "255.255.255.0", 0x0001},
                         {"wlan0", "0.0.0.0", "10.0.0.1", "0.0.0.0"},
                         {"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
  }
  void TearDown() override { tz::SetTickSource(nullptr); }

  std::unique_ptr<CSnmpMib> Make() {
    return std::make_unique<CSnmpMib>(std::make_unique<tz::Mib2>(m_fixture.Root(), [] {
      return std::vector<tz::Mib2InterfaceAddress>{
          {"eth0", Mib2Fixture::NetworkOrder("192.168.1.20"), Mib2Fixture::NetworkOrder("255.255.255.0")},
          {"wlan0", Mib2Fixture::NetworkOrder("10.0.0.7"), Mib2Fixture::NetworkOrder("255.0.0.0")},
          {"wlan0", Mib2Fixture::NetworkOrder("10.0.0.8"), Mib2Fixture::NetworkOrder("255.0.0.0")}};
    }));
  }

  // This is 2296 ms before 2^32. Unsigned subtraction still gives the right age: 4999 ms later the
  // tick reads 2703, and 2703 - 4294965000 wraps back to 4999.
  std::atomic<uint32_t> m_now{4294965000u};  // the tick wraps inside the five seconds
  Mib2Fixture m_fixture;
};

TEST_F(SnmpMibTest, TheFirstOfSeveralDefaultRoutesGivesTheSnapshot) {
  auto mib = Make();
  ASSERT_TRUE(mib->IsReady());
  m_now += 42000;  // the route age runs from the reader's first look
  const CSnmpInterfaceRow* row = mib->GetDefaultRouteRow(false);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_description, "wlan0");
  EXPECT_EQ(row->m_inOctets, 3000000000u);
  EXPECT_EQ(row->m_outOctets, 4000u);
  // The fixture's 54 comes back multiplied by 1,000,000.
  EXPECT_EQ(row->m_speed, 54000000u);
  EXPECT_EQ(row->m_address, Mib2Fixture::NetworkOrder("10.0.0.7"));  // the interface's first address
  EXPECT_EQ(row->m_addressText, "10.0.0.7");
  EXPECT_EQ(row->m_routeAge, 0u);
}

TEST_F(SnmpMibTest, TheAnswerIsKeptForFiveSeconds) {
  auto mib = Make();
  ASSERT_NE(mib->GetDefaultRouteRow(true), nullptr);
  m_fixture.SetRoutes({});
  m_now += 4999;
  EXPECT_NE(mib->GetDefaultRouteRow(true), nullptr);
  // 4999 + 1 = 5000 ms: the age has reached the limit and the tables are read again, now without
  // routes.
  m_now += 1;
  EXPECT_EQ(mib->GetDefaultRouteRow(true), nullptr);
  // "None" is kept as well.
  m_fixture.SetRoutes({{"eth0", "0.0.0.0", "192.168.1.1", "0.0.0.0"}});
  m_now += 4999;
  EXPECT_EQ(mib->GetDefaultRouteRow(false), nullptr);
  m_now += 1;
  const CSnmpInterfaceRow* row = mib->GetDefaultRouteRow(false);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_description, "eth0");
  EXPECT_EQ(row->m_addressText, "192.168.1.20");
}

TEST_F(SnmpMibTest, AFullSnapshotAfterAnExistenceTestReadsTheInterfaceOfThatRoute) {
  auto mib = Make();
  const CSnmpInterfaceRow* row = mib->GetDefaultRouteRow(true);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_description, "");  // the existence test stops after the route table
  m_fixture.SetRoutes({});            // the route table is not walked again within the five seconds
  // The kept route still names its interface, so the full request can add wlan0's values although
  // the route table is empty by now.
  row = mib->GetDefaultRouteRow(false);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_description, "wlan0");
  EXPECT_EQ(row->m_addressText, "10.0.0.7");
}

TEST_F(SnmpMibTest, NoDefaultRouteNoSnapshot) {
  m_fixture.SetRoutes({{"eth0", "192.168.1.0", "0.0.0.0", "255.255.255.0", 0x0001}});
  EXPECT_EQ(Make()->GetDefaultRouteRow(false), nullptr);
}

TEST_F(SnmpMibTest, WithoutTheTablesTheReaderIsNotReadyAndAnswersNothing) {
  // A root that does not exist leaves the reader not ready; the calls below answer null or add
  // nothing.
  CSnmpMib mib(std::make_unique<tz::Mib2>(m_fixture.Root() + "/nothing", nullptr));
  EXPECT_FALSE(mib.IsReady());
  EXPECT_EQ(mib.GetDefaultRouteRow(true), nullptr);
  std::vector<uint32_t> numbers;
  mib.ReadIfIndex(numbers);
  EXPECT_TRUE(numbers.empty());
}

TEST_F(SnmpMibTest, ColumnsGiveNumbersAndTextsByTheirValueType) {
  // 1100 characters exceed kMaxOctetString, so the description must come back cut to that length.
  // 3000000000 does not fit a signed 32-bit number.
  m_fixture.SetInterfaces({{"eth0", 2, 100, "00:11:22:33:44:55", 1000, 2000},
                           {std::string(1100, 'x'), 0, 0, "", 3000000000u, 0}});
  auto mib = Make();
  std::vector<uint32_t> numbers;
  std::vector<std::string> texts;
  mib->WalkColumn(SnmpColumn::kIpRouteDest, &numbers, &texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"192.168.1.0", "0.0.0.0", "0.0.0.0"}));
  EXPECT_EQ(numbers[0], Mib2Fixture::NetworkOrder("192.168.1.0"));

  numbers.clear();
  texts.clear();
  mib->WalkColumn(SnmpColumn::kIfInOctets, &numbers, &texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"1000", "3000000000"}));  // unsigned

  texts.clear();
  mib->WalkColumn(SnmpColumn::kIfDescr, nullptr, &texts);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].size(), CSnmpMib::kMaxOctetString);

  numbers.clear();
  texts.clear();
  mib->WalkColumn(SnmpColumn::kIfPhysAddress, &numbers, &texts);
  // Six raw bytes, not printable text. The length is given because the first byte is zero and
  // would end the literal; such a value has 0 as its number.
  EXPECT_EQ(texts[0], std::string("\x00\x11\x22\x33\x44\x55", 6));
  EXPECT_EQ(numbers[0], 0u);

  texts.clear();
  mib->WalkColumn(SnmpColumn::kIpRouteType, nullptr, &texts);
  // The route without a gateway has type 3, the two with one have type 4.
  EXPECT_EQ(texts, (std::vector<std::string>{"3", "4", "4"}));

  // Both start with 1.3.6.1.2.1; the last number picks the column within the interface or route
  // table.
  EXPECT_EQ(SnmpColumnOid(SnmpColumn::kIfOutOctets), (SnmpOid{1, 3, 6, 1, 2, 1, 2, 2, 1, 16}));
  EXPECT_EQ(SnmpColumnOid(SnmpColumn::kIpRouteAge), (SnmpOid{1, 3, 6, 1, 2, 1, 4, 21, 1, 10}));
}

}  // namespace
