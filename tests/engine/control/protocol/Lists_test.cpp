// Lists by record: each list's request, its adds, changes and deletes with what they announce
// and to whom, the default records and the ad-site list's time.
#include <filesystem>

#include "engine/control/lists/IPMaskList.h"
#include "engine/control/lists/SiteList.h"
#include "engine/proxy/filters/FilterList.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/FilterSite.h"
#include "platform/core/Clock.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using protocoltest::FilterBytes;
using protocoltest::HandleOf;
using protocoltest::IPMaskBytes;
using protocoltest::kQuietMs;
using protocoltest::ObjectMessage;
using protocoltest::ProtocolTest;
using protocoltest::RawManager;
using protocoltest::SiteBytes;
using protocoltest::Split;
using protocoltest::Text;

// Builds the start of an expected message that carries a record: Header(26, 7, "CSite") gives "26
// 7 + CSite " with the closing space. The caller adds a zero byte and the record's bytes. Delete
// notices have "-" in place of "+" and are built separately.
std::string Header(int code, uint32_t handle, const char* className) {
  return std::to_string(code) + " " + std::to_string(handle) + " + " + className + " ";
}

// Follows one site through add, change and delete, with two managers logged in and a third
// connection that is not. Requests and replies number their codes separately: 26 sent to the
// engine is a change, while 26 coming from it announces an add.
TEST_F(ProtocolTest, AnAddedSiteReachesEveryLoggedInManagerAndADeleteNamesItsHandle) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto adder = LoggedIn();
  auto other = LoggedIn();
  RawManager stranger(m_port);

  // Handle 0 in the header and in the bytes, as the engine picks the handle of a new record.
  adder->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "ads", "ads.example", true)));
  const std::vector<std::string> toAdder = adder->Read(1);
  const std::vector<std::string> toOther = other->Read(1);
  ASSERT_EQ(toAdder.size(), 1u);
  ASSERT_EQ(toOther, toAdder);
  const uint32_t handle = HandleOf(toAdder[0]);
  EXPECT_NE(handle, 0u);
  // The stored record, with its handle in the header and in its bytes.
  EXPECT_EQ(toAdder[0], Header(26, handle, "CSite") + '\0' + SiteBytes(handle, "ads", "ads.example", true));
  // Silence can only be shown by waiting, so this read lasts the whole quiet time.
  EXPECT_TRUE(stranger.ReadFor(kQuietMs).empty()) << "a connection that has not logged in heard the add";
  ASSERT_NE(App().Sites(), nullptr);
  EXPECT_EQ(App().Sites()->GetCount(), 1u);

  // A change goes to everyone as 27, the same handle.
  other->SendPayload(ObjectMessage(26, handle, '+', "CSite", SiteBytes(0, "ads2", "ads.example", true)));
  // The change was sent by the other manager with id 0 in its bytes. The handle in the header
  // picks the record, and the announced bytes carry that handle again.
  const std::vector<std::string> changed = adder->Read(1);
  ASSERT_EQ(changed.size(), 1u);
  // The zero byte is added as a char. Written as a string literal it would count as empty text and
  // add nothing.
  EXPECT_EQ(changed[0], Header(27, handle, "CSite") + '\0' + SiteBytes(handle, "ads2", "ads.example", true));
  EXPECT_EQ(other->Read(1), changed);

  adder->SendPayload(ObjectMessage(27, handle, '+', "CSite", SiteBytes(handle, "ads2", "ads.example", true)));
  // The notice carries no record, only the handle and the class, so a manager has to find the
  // record by the handle it stored.
  const std::string notice = Text("28 " + std::to_string(handle) + " - CSite ");
  EXPECT_EQ(adder->Read(1), std::vector<std::string>{notice});
  EXPECT_EQ(other->Read(1), std::vector<std::string>{notice});
  EXPECT_TRUE(stranger.ReadFor(0).empty());
  EXPECT_EQ(App().Sites()->GetCount(), 0u);

  // A change or delete of a handle the engine does not hold has no answer.
  adder->SendPayload(ObjectMessage(26, handle, '+', "CSite", SiteBytes(0, "x", "x", true)));
  adder->SendPayload(ObjectMessage(27, handle, '+', "CSite", SiteBytes(0, "x", "x", true)));
  // Handle 0 is tried as well as the handle just deleted. The check above showed that the added
  // record got another one.
  adder->SendPayload(ObjectMessage(27, 0, '+', "CSite", SiteBytes(0, "x", "x", true)));
  EXPECT_TRUE(adder->ReadFor(kQuietMs).empty());
}

TEST_F(ProtocolTest, AddedSitesAreKeptInTheSitesFileAndListedAfterARestartWithNewHandles) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  {
    // The inner block closes this manager's connection before the engine is shut down.
    auto manager = LoggedIn();
    manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "kept", "kept.example", true)));
    ASSERT_EQ(manager->Read(1).size(), 1u);
  }
  // Taken while the engine is still running, for use after its list is gone.
  const std::string file = App().ListFile(".Sites");
  EXPECT_TRUE(std::filesystem::exists(file)) << file;
  // Shut-down deletes the list; a new one reads the file.
  ASSERT_EQ(App().ShutDown(), 1);
  EXPECT_EQ(App().Sites(), nullptr);
  CRecordHandles handles;
  // Reads the file with a handle table of its own, so what it finds can only come from the file
  // and not from the engine's memory.
  CSiteList reread(file, handles, nullptr, nullptr);
  ASSERT_EQ(reread.GetCount(), 1u);
  EXPECT_EQ(reread.GetAll()[0].m_address, "kept.example");
}

// The lists that managers edit, each with its codes.
struct ListCase {
  const char* name;
  // Sites has 24, so 25 adds, 26 changes and 27 deletes. The replies follow a numbering of their
  // own and are therefore given one by one.
  int listCode;  // add, change and delete follow
  int listReply;
  int addReply;
  int changeReply;
  int deleteReply;
  const char* className;
  // Builds the record's bytes from an id and a text. The test calls it with id 0 for what it sends
  // and with the real handle for what it expects back.
  std::string (*record)(uint32_t id, const char* text);
  // How many records the list holds before any edit: its defaults, or 0.
  size_t initialCount;
};

// GoogleTest finds this by the argument's type and prints the name in its messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

std::string SiteRecord(uint32_t id, const char* text) {
  return SiteBytes(id, text, text, true);
}
std::string MaskRecord(uint32_t id, const char* text) {
  return IPMaskBytes(id, text, text);
}
std::string FilterRecord(uint32_t id, const char* text) {
  return FilterBytes(id, text);
}
std::string FilterSiteRecord(uint32_t id, const char* text) {
  CFilterSite site;
  site.SetObjectId(id);
  site.m_host = text;
  return site.ToBytes();
}
std::string AdSiteRecord(uint32_t id, const char* text) {
  CAdSite site;
  site.SetObjectId(id);
  site.m_host = text;
  // A fixed value, so that the record sent and the record expected differ only in their id.
  site.m_urlSubstrings = {"/banner/"};
  return site.ToBytes();
}

class ListFamilyTest : public ProtocolTest, public ::testing::WithParamInterface<ListCase> {};

// The same steps for each list in the table: list, add, change, list again, delete, list once
// more. Edits must reach both managers with the same bytes, while a list goes only to the one that
// asked.
TEST_P(ListFamilyTest, ListAddChangeDeleteWithTheirRepliesAndReceivers) {
  const ListCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto asker = LoggedIn();
  auto other = LoggedIn();
  const std::string request = std::to_string(c.listCode);

  asker->SendText(request);
  std::vector<std::string> listed = asker->Read(c.initialCount);
  ASSERT_EQ(listed.size(), c.initialCount);
  // The read above stops at the expected number, so a surplus record would show up only in this
  // wait.
  EXPECT_TRUE(asker->ReadFor(kQuietMs).empty()) << "more records than the list holds";
  for (const std::string& record : listed)
    EXPECT_EQ(Split(record).header, Header(c.listReply, HandleOf(record), c.className));
  EXPECT_TRUE(other->ReadFor(0).empty()) << "a list answer went to another manager";

  // For IPMasks the list code 44 makes this request 45, answered with 39. The change is then 46,
  // answered with 40, and the delete 47, answered with 41.
  asker->SendPayload(ObjectMessage(c.listCode + 1, 0, '+', c.className, c.record(0, "10.1.1.1")));
  const std::vector<std::string> added = other->Read(1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(asker->Read(1), added);
  const uint32_t handle = HandleOf(added[0]);
  EXPECT_EQ(added[0], Header(c.addReply, handle, c.className) + '\0' + c.record(handle, "10.1.1.1"));

  asker->SendPayload(ObjectMessage(c.listCode + 2, handle, '+', c.className, c.record(0, "10.2.2.2")));
  const std::vector<std::string> changed = other->Read(1);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], Header(c.changeReply, handle, c.className) + '\0' + c.record(handle, "10.2.2.2"));
  EXPECT_EQ(asker->Read(1), changed);

  asker->SendText(request);
  listed = asker->Read(c.initialCount + 1);
  ASSERT_EQ(listed.size(), c.initialCount + 1);
  // The added record comes after the defaults, with its changed text and the handle it got when it
  // was added.
  EXPECT_EQ(listed.back(), Header(c.listReply, handle, c.className) + '\0' + c.record(handle, "10.2.2.2"));

  // The record in a delete is left blank, because the handle in the header is enough to find it.
  asker->SendPayload(ObjectMessage(c.listCode + 3, handle, '+', c.className, c.record(0, "")));
  const std::string notice =
      Text(std::to_string(c.deleteReply) + " " + std::to_string(handle) + " - " + c.className + " ");
  EXPECT_EQ(other->Read(1), std::vector<std::string>{notice});
  EXPECT_EQ(asker->Read(1), std::vector<std::string>{notice});
  asker->SendText(request);
  EXPECT_EQ(asker->Read(c.initialCount).size(), c.initialCount);
  EXPECT_TRUE(asker->ReadFor(kQuietMs).empty()) << "the deleted record is still listed";
}

// The counts come from the lists' own default functions, so a change to the defaults needs no
// change here. The request ranges do not overlap: 24 to 27, 28 to 31, 44 to 47, 48 to 51, 55 to 58
// and 61 to 64.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListFamilyTest,
    ::testing::Values(ListCase{"Sites", 24, 26, 26, 27, 28, "CSite", &SiteRecord, 0},
                      ListCase{"PrefetchFilters", 28, 30, 30, 31, 32, "CFilter", &FilterRecord,
                               CFilterList::PrefetchDefaults().size()},
                      ListCase{"IPMasks", 44, 39, 39, 40, 41, "CIPMask", &MaskRecord,
                               CIPMaskList::DefaultRanges().size()},
                      ListCase{"AlwaysCheckFilters", 48, 43, 43, 44, 45, "CFilter", &FilterRecord,
                               CFilterList::AlwaysCheckDefaults().size()},
                      ListCase{"FilterSites", 55, 54, 54, 55, 56, "CFilterSite", &FilterSiteRecord, 0},
                      ListCase{"AdSites", 61, 59, 59, 60, 61, "CAdSite", &AdSiteRecord, 0}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// The engine keeps only ranges of dotted addresses: a manager's add or change with any other
// text is neither stored nor announced, and the connection stays.
TEST_F(ProtocolTest, AnIPMaskWithoutDottedAddressesIsNotStoredOrAnnounced) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  auto other = LoggedIn();
  // The handle of the first default range, so that the change below names a record the engine
  // really holds.
  const uint32_t handle = Inspect(App()).IPMasks()->GetAll()[0].GetObjectId();
  manager->SendPayload(ObjectMessage(45, 0, '+', "CIPMask", IPMaskBytes(0, "gateway.example", "10.0.0.9")));
  // Here the first address is good and the second has three parts instead of four, so both ends of
  // a range have to be checked.
  manager->SendPayload(ObjectMessage(46, handle, '+', "CIPMask", IPMaskBytes(0, "10.0.0.1", "10.0.0")));
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());
  EXPECT_TRUE(other->ReadFor(0).empty());
  std::vector<std::pair<std::string, std::string>> ranges;
  // Only the addresses are compared, in order, as the engine's records carry handles of their own.
  for (const CIPMask& mask : Inspect(App()).IPMasks()->GetAll())
    ranges.emplace_back(mask.m_fromAddress, mask.m_toAddress);
  std::vector<std::pair<std::string, std::string>> defaults;
  for (const CIPMask& mask : CIPMaskList::DefaultRanges())
    defaults.emplace_back(mask.m_fromAddress, mask.m_toAddress);
  EXPECT_EQ(ranges, defaults);

  // A good range is still taken, which shows that the silence before came from the texts and not
  // from a dead connection.
  manager->SendPayload(ObjectMessage(45, 0, '+', "CIPMask", IPMaskBytes(0, "10.0.0.1", "10.0.0.9")));
  EXPECT_EQ(other->Read(1).size(), 1u);
  EXPECT_FALSE(manager->Ended());
}

// A default is a single record that can be read and set, but not added or deleted through these
// codes. The same reply code answers a get and announces a set.
struct DefaultCase {
  const char* name;
  int getCode;  // the set request is the next code
  int reply;
  const char* className;
  std::string (*record)(uint32_t id, const char* text);
};

void PrintTo(const DefaultCase& c, std::ostream* out) {
  *out << c.name;
}

class DefaultRecordTest : public ProtocolTest, public ::testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultRecordTest, GetAnswersTheAskerAndSetReachesEveryLoggedInManager) {
  const DefaultCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto asker = LoggedIn();
  auto other = LoggedIn();
  asker->SendText(std::to_string(c.getCode));
  const std::vector<std::string> current = asker->Read(1);
  ASSERT_EQ(current.size(), 1u);
  const uint32_t handle = HandleOf(current[0]);
  EXPECT_EQ(Split(current[0]).header, Header(c.reply, handle, c.className));
  EXPECT_TRUE(other->ReadFor(kQuietMs).empty());

  // Sent with handle 0, unlike a change in a list: there is just one such record, so the code
  // alone says which is meant.
  asker->SendPayload(ObjectMessage(c.getCode + 1, 0, '+', c.className, c.record(0, "default.example")));
  const std::vector<std::string> set = other->Read(1);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(asker->Read(1), set);
  // The default keeps its own handle.
  EXPECT_EQ(set[0], Header(c.reply, handle, c.className) + '\0' + c.record(handle, "default.example"));
  asker->SendText(std::to_string(c.getCode));
  // A later get must give the very bytes that the set announced, handle included, so the new value
  // was stored and not just passed on.
  EXPECT_EQ(asker->Read(1), set);
}

// With the set code one above the get code these take 59 and 60, and 65 and 66, which the lists
// above leave free.
INSTANTIATE_TEST_SUITE_P(Defaults, DefaultRecordTest,
                         ::testing::Values(DefaultCase{"FilterSite", 59, 57, "CFilterSite",
                                                       &FilterSiteRecord},
                                           DefaultCase{"AdSite", 65, 62, "CAdSite", &AdSiteRecord}),
                         [](const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.name; });

TEST_F(ProtocolTest, AdListTimeIsSetWithAndWithoutANumberAndReadBack) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  manager->SendText("68 123456789");
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty()) << "68 has no answer";
  manager->SendText("67");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("66 123456789")});

  // Taken before the bare 68, so that the stored time must lie between this moment and the one
  // after the reply.
  const int64_t before = tz::WallTime();
  manager->SendText("68");
  manager->SendText("67");
  // As 68 has no answer, the one message read here belongs to the 67 sent after it.
  const std::vector<std::string> now = manager->Read(1);
  ASSERT_EQ(now.size(), 1u);
  ASSERT_EQ(now[0].rfind("66 ", 0), 0u);
  // Skips the three characters of "66 ". The conversion stops at the first character that is not a
  // digit, so closing bytes do no harm.
  const int64_t seconds = std::stoll(now[0].substr(3));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, tz::WallTime());
  // Shows that the bare 68 replaced the number set before.
  EXPECT_NE(seconds, 123456789);
}

TEST_F(ProtocolTest, UnknownCodesAndRecordsOfTheWrongClassAreIgnoredWithoutClosing) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  auto other = LoggedIn();
  // Some of these come close to a real code: " 24" and "-24" must not pass for 24, and 4294967296
  // is 2 to the power of 32, which would wrap to 0 in 32 bits.
  for (const char* text : {"999", "0", "70", "52", "53", "hello", "", " 24", "4294967296", "-24"}) {
    manager->SendText(text);
  }
  // Sites expect CSite: an IP mask, a class that is not a word of the header, a record whose
  // bytes end early, and a header with no zero byte all add nothing.
  manager->SendPayload(ObjectMessage(25, 0, '+', "CIPMask", IPMaskBytes(0, "10.0.0.1", "10.0.0.2")));
  // Begins with the right class name, so comparing only the first letters would let it in.
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSiteX", SiteBytes(0, "x", "x", true)));
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "x", "x", true).substr(0, 20)));
  manager->SendPayload("25 0 + CSite ");
  // IP masks expect CIPMask: a site does not pass as one.
  manager->SendPayload(ObjectMessage(45, 0, '+', "CSite", SiteBytes(0, "x", "x", true)));
  // No HTTP cache, request list or prefetch queue yet: their requests have no answer.
  for (const char* text : {"19", "20", "32", "33"}) manager->SendText(text);
  manager->SendPayload(ObjectMessage(23, 5, '+', "CHttpHeader", ""));
  // No scheduler: its requests have nothing to act on.
  manager->SendText("9");
  manager->SendPayload(ObjectMessage(10, 0, '+', "CSchedulerItem", FilterBytes(0, "x")));
  manager->SendPayload(ObjectMessage(13, 1, '+', "CSchedulerItem", FilterBytes(1, "x")));
  // One wait covers the messages sent since login, as an answer to one of them would arrive here.
  EXPECT_TRUE(manager->ReadFor(kQuietMs).empty());
  EXPECT_TRUE(other->ReadFor(0).empty());
  // Silence alone could hide a record that was stored without being announced, so the lists are
  // counted too.
  EXPECT_EQ(App().Sites()->GetCount(), 0u);
  EXPECT_EQ(Inspect(App()).IPMasks()->GetCount(), CIPMaskList::DefaultRanges().size());

  // The connection still works.
  manager->SendPayload(ObjectMessage(25, 0, '+', "CSite", SiteBytes(0, "y", "y", true)));
  EXPECT_EQ(manager->Read(1).size(), 1u);
  EXPECT_FALSE(manager->Ended());
}

}  // namespace
