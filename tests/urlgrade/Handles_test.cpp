/*
 * Drives the C interface through its argument checks, the bit layout and set operations of type
 * areas, the service options and the case-insensitive search. The first test gathers its calls as
 * closures in a table and runs them in one loop, so the handles and buffers they point at must
 * outlive that loop. The remaining tests call the functions directly and compare return codes,
 * then the fields of the area. Set and test operations share a convention: 10 means the bit or a
 * common bit is there, 11 means it is not, and 0 means that a change was made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/urlgrade.h"

using namespace ugtest;

namespace {

// One deferred call with the code it must return; the name is printed on failure, because all
// calls share a single EXPECT line.
struct HandleCase {
  std::string name;
  std::function<int()> call;
  int expected;
};

// Every entry point checks its handles first (null 1005, wrong magic 1004), then its
// category (1006) and control (1007) numbers.
TEST(UgHandles, EveryEntryPointChecksHandlesAndRanges) {
  ServicePtr good = NewService();
  ASSERT_TRUE(good);
  UgService* s = good.get();
  // This area is the valid argument in the cases below and stays empty throughout, so any bit
  // found in it at the end came from a call that should have been refused.
  Area a;
  UgTypeArea* area = a.get();

  // A service and an area whose magic is wrong: same size, other letters.
  std::vector<unsigned char> fakeService(4096, 0);
  // UGTP is the magic that UG_AllocateTypes puts in a type area, so this also covers a valid
  // handle of the wrong kind being passed as a service.
  std::memcpy(fakeService.data(), "UGTP", 4);
  UgService* bs = reinterpret_cast<UgService*>(fakeService.data());
  UgTypeArea badArea;
  std::memcpy(badArea.magic, "UGCT", 4);
  // Nonzero patterns, so that clearing, setting or combining through the refused handle would show
  // in the comparison after the loop.
  badArea.controls = 0x5a5a;
  badArea.categories = 0xa5a5;
  UgTypeArea* ba = &badArea;
  unsigned char hours[168] = {};
  int days = 0;
  const char* url = "http://x.com/";

  std::vector<HandleCase> cases;
  // Adds the null and the bad-magic case of one service call. The inner closures capture by copy
  // because name and call are gone when this helper returns, long before the cases run.
  auto both = [&](const std::string& name, std::function<int(UgService*)> call) {
    cases.push_back({name + " null", [=] { return call(nullptr); }, 1005});
    cases.push_back({name + " bad magic", [=] { return call(bs); }, 1004});
  };
  both("FreeService", [](UgService* x) { return UG_FreeService(x); });
  both("SetIPOption", [](UgService* x) { return UG_SetIPOption(x, 1); });
  both("SetOldOption", [](UgService* x) { return UG_SetOldOption(x, 5); });
  // Null routines are themselves refused with 1009 on a good service, so getting 1005 or 1004 here
  // shows that the handle is checked before the other arguments.
  both("SharedMemRoutines", [](UgService* x) { return UG_SharedMemRoutines(x, nullptr, nullptr, nullptr); });
  both("MappedFileRoutines",
       [](UgService* x) { return UG_MappedFileRoutines(x, nullptr, nullptr, nullptr); });
  both("CategoryServer", [](UgService* x) { return UG_CategoryServer(x, "127.0.0.1", 1, 0); });
  // On a good service a missing file gives 1003; the handle codes must win, which means the path
  // is not tried first.
  both("LoadControl", [](UgService* x) { return UG_LoadAshcombeControlList(x, nullptr, "/nonexistent"); });
  both("LoadResolved", [](UgService* x) { return UG_LoadDomainResolvedList(x, nullptr, "/nonexistent"); });
  both("ControlStatus", [](UgService* x) { return UG_ControlListStatus(x); });
  both("ResolvedStatus", [](UgService* x) { return UG_ResolvedListStatus(x); });
  // Capturing by reference is fine here, since days lives until the end of the test and the cases
  // run before that.
  both("ControlAge", [&](UgService* x) { return UG_ControlListAge(x, &days); });
  both("ResolvedAge", [&](UgService* x) { return UG_ResolvedListAge(x, &days); });
  both("UpdateSiteList", [=](UgService* x) { return UG_UpdateSiteList(x, url, area); });
  both("CategorizeUrl", [=](UgService* x) { return UG_CategorizeUrl(x, url, area, nullptr, 0); });
  both("UrlCheck", [=](UgService* x) { return UG_Env_UrlCheck(x, url, nullptr, nullptr, area, area); });
  both("Regular", [=](UgService* x) { return UG_Env_RegularRestrictions(x, area, 1); });
  both("NonBusiness", [=](UgService* x) { return UG_Env_NonBusinessRestrictions(x, area, 1); });
  both("BusinessHours", [&](UgService* x) { return UG_Env_SetBusinessHours(x, hours); });
  both("BackDoor", [](UgService* x) { return UG_Env_NewsBackDoor(x, "*", "Q=", 8); });
  both("SearchSite", [](UgService* x) { return UG_Env_SearchSite(x, "*", "Q=", 8); });
  both("Exempted", [](UgService* x) { return UG_Env_ExemptedDomain(x, "X.COM", 1); });
  both("SearchWord", [=](UgService* x) { return UG_Env_RestrictedSearchWord(x, "W", area, 8); });
  both("FileType", [](UgService* x) { return UG_Env_ForbidFileType(x, "EXE", 8); });

  // The same pair for area arguments. Where a call also takes a service or a second area, that one
  // is valid, so the code can come only from the area under test.
  auto areas = [&](const std::string& name, std::function<int(UgTypeArea*)> call) {
    cases.push_back({name + " null area", [=] { return call(nullptr); }, 1005});
    cases.push_back({name + " bad area", [=] { return call(ba); }, 1004});
  };
  areas("FreeTypes", [](UgTypeArea* x) { return UG_FreeTypes(x); });
  areas("ClearTypes", [](UgTypeArea* x) { return UG_ClearTypes(x); });
  areas("SetCategory", [](UgTypeArea* x) { return UG_SetThisCategory(x, 1); });
  areas("ClearCategory", [](UgTypeArea* x) { return UG_ClearThisCategory(x, 1); });
  areas("TestCategory", [](UgTypeArea* x) { return UG_TestThisCategory(x, 1); });
  areas("SetControl", [](UgTypeArea* x) { return UG_SetThisControl(x, 1); });
  areas("ClearControl", [](UgTypeArea* x) { return UG_ClearThisControl(x, 1); });
  areas("TestControl", [](UgTypeArea* x) { return UG_TestThisControl(x, 1); });
  areas("SetAllCategory", [](UgTypeArea* x) { return UG_SetAllCategory(x); });
  areas("SetAllControl", [](UgTypeArea* x) { return UG_SetAllControl(x); });
  areas("CatAndCat a", [=](UgTypeArea* x) { return UG_CategoryAndCategory(x, area, nullptr); });
  areas("CatAndCat b", [=](UgTypeArea* x) { return UG_CategoryAndCategory(area, x, nullptr); });
  // The output area may be null in the two And calls, which then just answer 10 or 11. That is why
  // only the bad magic is a case here and no null one.
  cases.push_back({"CatAndCat bad out", [=] { return UG_CategoryAndCategory(area, area, ba); }, 1004});
  areas("CtlAndCtl a", [=](UgTypeArea* x) { return UG_ControlAndControl(x, area, nullptr); });
  cases.push_back({"CtlAndCtl bad out", [=] { return UG_ControlAndControl(area, area, ba); }, 1004});
  // ControlOrControl does need its output area: null gives 1005, unlike in the And calls.
  areas("CtlOrCtl out", [=](UgTypeArea* x) { return UG_ControlOrControl(area, area, x); });
  areas("CtlOrCtl b", [=](UgTypeArea* x) { return UG_ControlOrControl(area, x, area); });
  // The bit conversions return masks, and hand back error codes through the same value, hence the
  // cast to int.
  areas("TypeToBit", [](UgTypeArea* x) { return static_cast<int>(UG_TypeToBit(x)); });
  areas("BitToType", [](UgTypeArea* x) { return static_cast<int>(UG_BitToType(x, 1)); });
  areas("Categorize area", [=](UgTypeArea* x) { return UG_CategorizeUrl(s, url, x, nullptr, 0); });
  areas("UpdateSiteList area", [=](UgTypeArea* x) { return UG_UpdateSiteList(s, url, x); });
  areas("UrlCheck url area",
        [=](UgTypeArea* x) { return UG_Env_UrlCheck(s, url, nullptr, nullptr, x, area); });
  areas("UrlCheck reason", [=](UgTypeArea* x) { return UG_Env_UrlCheck(s, url, nullptr, nullptr, area, x); });
  // A null policy is accepted and means no policy, so only a wrong magic can be refused.
  cases.push_back(
      {"UrlCheck bad policy", [=] { return UG_Env_UrlCheck(s, url, nullptr, ba, area, area); }, 1004});
  areas("Regular area", [=](UgTypeArea* x) { return UG_Env_RegularRestrictions(s, x, 1); });
  areas("NonBusiness area", [=](UgTypeArea* x) { return UG_Env_NonBusinessRestrictions(s, x, 1); });
  areas("SearchWord area", [=](UgTypeArea* x) { return UG_Env_RestrictedSearchWord(s, "W", x, 8); });
  // A null filter means that the list is loaded whole, so again only the bad magic is an error.
  cases.push_back({"LoadControl bad filter", [=] { return UG_LoadAshcombeControlList(s, ba, "/x"); }, 1004});

  // Valid categories run from 1 to 27. 0 and 28 are the nearest values outside, while -1 and 1000
  // would give shifts far outside a 32-bit word if they were not caught first.
  for (int n : {0, 28, -1, 1000}) {
    const std::string tag = " category " + std::to_string(n);
    cases.push_back({"Set" + tag, [=] { return UG_SetThisCategory(area, n); }, 1006});
    cases.push_back({"Clear" + tag, [=] { return UG_ClearThisCategory(area, n); }, 1006});
    cases.push_back({"Test" + tag, [=] { return UG_TestThisCategory(area, n); }, 1006});
  }
  // Valid controls are 1 to 13 and 16, so 14 and 15 are a gap inside the range that a plain upper
  // and lower bound would let through. 32 and 33 lie at the edge of the word size, where a wrapped
  // shift could hit a real bit.
  for (int n : {0, 14, 15, 17, 32, 33, -3}) {
    const std::string tag = " control " + std::to_string(n);
    cases.push_back({"Set" + tag, [=] { return UG_SetThisControl(area, n); }, 1007});
    cases.push_back({"Clear" + tag, [=] { return UG_ClearThisControl(area, n); }, 1007});
    cases.push_back({"Test" + tag, [=] { return UG_TestThisControl(area, n); }, 1007});
  }

  // EXPECT rather than ASSERT, so that one wrong code does not hide the cases after it.
  for (const HandleCase& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // Nothing was written through a bad handle.
  EXPECT_EQ(std::memcmp(badArea.magic, "UGCT", 4), 0);
  EXPECT_EQ(badArea.controls, 0x5a5au);
  EXPECT_EQ(badArea.categories, 0xa5a5u);
  // The valid area was passed with bad numbers and beside bad partners; none of those refused
  // calls may have left a bit in it.
  EXPECT_EQ(a.area.controls, 0u);
  EXPECT_EQ(a.area.categories, 0u);
  // ugseo returns the service pointer itself on success, so it has no room for an error code and
  // reports both bad handles as null.
  EXPECT_EQ(ugseo(nullptr), nullptr);
  EXPECT_EQ(ugseo(bs), nullptr);
}

TEST(UgTypeAreas, SingleBitsAtTheirPlaces) {
  UgTypeArea* area = UG_AllocateTypes();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::memcmp(area->magic, "UGTP", 4), 0);
  EXPECT_EQ(UG_SetThisCategory(area, 1), 0);
  EXPECT_EQ(UG_SetThisCategory(area, 27), 0);
  // Category n sits at bit n + 1: 1 goes to bit 2 and 27 to bit 28. Bits 0 and 1 stay unused.
  EXPECT_EQ(area->categories, (1u << 2) | (1u << 28));
  EXPECT_EQ(UG_TestThisCategory(area, 27), 10);
  EXPECT_EQ(UG_TestThisCategory(area, 26), 11);
  // Clearing one category must leave the others, so bit 28 alone remains.
  EXPECT_EQ(UG_ClearThisCategory(area, 1), 0);
  EXPECT_EQ(area->categories, 1u << 28);
  EXPECT_EQ(UG_SetThisControl(area, 16), 0);
  EXPECT_EQ(UG_SetThisControl(area, 13), 0);
  // Control n sits at bit n - 1, one place off from nothing and two from the category rule: 16
  // goes to bit 15 and 13 to bit 12.
  EXPECT_EQ(area->controls, (1u << 15) | (1u << 12));
  EXPECT_EQ(UG_TestThisControl(area, 16), 10);
  EXPECT_EQ(UG_ClearThisControl(area, 16), 0);
  EXPECT_EQ(UG_TestThisControl(area, 16), 11);
  EXPECT_EQ(UG_SetAllCategory(area), 0);
  EXPECT_EQ(UG_SetAllControl(area), 0);
  // Bits 2 to 28, which is 27 categories. The control mask 0x9fff is bits 0 to 12 plus bit 15,
  // leaving out the places of controls 14 and 15.
  EXPECT_EQ(area->categories, 0x1ffffffcu);
  EXPECT_EQ(area->controls, 0x9fffu);
  EXPECT_EQ(UG_ClearTypes(area), 0);
  EXPECT_EQ(area->categories | area->controls, 0u);
  EXPECT_EQ(UG_FreeTypes(area), 0);

  // Four bytes of magic and two 32-bit words. Filling with 0xff first proves that UG_InitTypeArea
  // writes the zeros itself; it works in the caller's memory and returns the same address.
  unsigned char storage[12];
  std::memset(storage, 0xff, sizeof storage);
  UgTypeArea* placed = UG_InitTypeArea(storage);
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(storage));
  EXPECT_EQ(std::memcmp(storage, "UGTP\0\0\0\0\0\0\0\0", 12), 0);
  EXPECT_EQ(UG_InitTypeArea(nullptr), nullptr);
}

TEST(UgTypeAreas, SetOperations) {
  Area a, b, out;
  a.area.categories = Categories({1, 5, 9});
  a.area.controls = Controls({3, 4});
  b.area.categories = Categories({5, 9, 20});
  b.area.controls = Controls({4, 16});
  // Stale bits in both fields, so the checks below can tell an overwritten result from one merged
  // into what was there.
  out.area.controls = 0xffff;
  out.area.categories = 0xffff;

  // {1, 5, 9} and {5, 9, 20} share 5 and 9, hence 10. Without an output area the call only answers
  // whether anything is shared.
  EXPECT_EQ(UG_CategoryAndCategory(a.get(), b.get(), nullptr), 10);
  EXPECT_EQ(UG_CategoryAndCategory(a.get(), b.get(), out.get()), 10);
  EXPECT_EQ(out.area.categories, Categories({5, 9}));
  // Only the compared kind is filled in; the other field of the output is zeroed, not kept and not
  // computed.
  EXPECT_EQ(out.area.controls, 0u);
  EXPECT_EQ(UG_ControlAndControl(a.get(), b.get(), out.get()), 10);
  EXPECT_EQ(out.area.controls, Controls({4}));
  EXPECT_EQ(out.area.categories, 0u);
  EXPECT_EQ(UG_ControlOrControl(a.get(), b.get(), out.get()), 10);
  EXPECT_EQ(out.area.controls, Controls({3, 4, 16}));

  Area empty;
  // An empty result gives 11 but must still overwrite the output, so this leftover value has to be
  // gone afterwards.
  out.area.categories = 7;
  EXPECT_EQ(UG_CategoryAndCategory(a.get(), empty.get(), nullptr), 11);
  EXPECT_EQ(UG_ControlAndControl(a.get(), empty.get(), nullptr), 11);
  EXPECT_EQ(UG_ControlOrControl(empty.get(), empty.get(), out.get()), 11);
  EXPECT_EQ(out.area.categories | out.area.controls, 0u);
}

TEST(UgTypeAreas, ServerBitLayout) {
  struct Case {
    int category;
    int serverBit;
  };
  // The server numbers its bits in an order of its own, a permutation of 0 to 26 with no formula,
  // so each pair is spelled out. Category 1, for example, is bit 2 in an area but bit 23 in a
  // server mask, which is 0x800000.
  const Case cases[] = {{1, 23},  {2, 13}, {3, 11},  {4, 4},   {5, 16},  {6, 18},  {7, 17},
                        {8, 20},  {9, 15}, {10, 24}, {11, 9},  {12, 12}, {13, 1},  {14, 7},
                        {15, 19}, {16, 8}, {17, 3},  {18, 14}, {19, 10}, {20, 21}, {21, 6},
                        {22, 2},  {23, 5}, {24, 26}, {25, 22}, {26, 25}, {27, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    Area area;
    ASSERT_EQ(UG_SetThisCategory(area.get(), c.category), 0);
    // A control in the area must not leak into the server mask, which carries categories alone.
    area.area.controls = Controls({3});
    EXPECT_EQ(UG_TypeToBit(area.get()), 1u << c.serverBit);
    Area back;
    back.area.controls = Controls({5});
    // BitToType returns the mask it was given and writes the categories into the area, so a round
    // trip must reproduce the first area's categories.
    EXPECT_EQ(UG_BitToType(back.get(), 1u << c.serverBit), 1u << c.serverBit);
    EXPECT_EQ(back.area.categories, area.area.categories);
    EXPECT_EQ(back.area.controls, Controls({5}));  // controls untouched
  }
  Area all;
  ASSERT_EQ(UG_SetAllCategory(all.get()), 0);
  // 27 categories fill bits 0 to 26 without a gap.
  EXPECT_EQ(UG_TypeToBit(all.get()), 0x07ffffffu);
  // The area starts with every category set and ends with none, so the conversion replaces the
  // categories and does not add to them.
  EXPECT_EQ(UG_BitToType(all.get(), 0xf8000000u), 0xf8000000u);  // bits 27 to 31 carry nothing
  EXPECT_EQ(all.area.categories, 0u);
}

TEST(UgServiceOptions, OldOptionAndHostRoutines) {
  ServicePtr service = NewService();
  Area url, reason;
  // No policy and no old option: no decision.
  EXPECT_EQ(UG_Env_UrlCheck(service.get(), "http://x.com/", nullptr, nullptr, url.get(), reason.get()), 0);
  // A value below 1 is refused, yet the option is on.
  EXPECT_EQ(UG_SetOldOption(service.get(), 0), 1009);
  // 15 instead of the earlier 0 for the same URL shows that the refused call still switched the
  // option on.
  EXPECT_EQ(UG_Env_UrlCheck(service.get(), "http://x.com/", nullptr, nullptr, url.get(), reason.get()), 15);
  EXPECT_EQ(UG_SetOldOption(service.get(), 3), 0);

  // Captureless lambdas convert to the plain function pointers that the interface takes. Stubs are
  // enough, since no list is loaded here.
  auto alloc = [](void*, const char*, size_t) -> void* { return nullptr; };
  auto release = [](void*, const char*, void*) {};
  // The two routines go together: either one alone is refused, and a refused call does not block
  // the complete pair that follows.
  EXPECT_EQ(UG_SharedMemRoutines(service.get(), nullptr, alloc, nullptr), 1009);
  EXPECT_EQ(UG_SharedMemRoutines(service.get(), nullptr, nullptr, release), 1009);
  EXPECT_EQ(UG_MappedFileRoutines(service.get(), nullptr, nullptr, nullptr), 1009);
  EXPECT_EQ(UG_SharedMemRoutines(service.get(), nullptr, alloc, release), 0);
  auto open = [](void*, const char*, const char*) -> const uint32_t* { return nullptr; };
  auto close = [](void*, const char*, const uint32_t*) {};
  // This pair is complete, so the refusal comes from the shared-memory routines already in place;
  // a service takes one kind of host memory or the other.
  EXPECT_EQ(UG_MappedFileRoutines(service.get(), nullptr, open, close), 1009);
}

TEST(UgText, StristrIgnoresAsciiCase) {
  const char* text = "Hello World";
  // The result points into the searched text and is not a copy, so it can be compared with an
  // offset: World starts at 6.
  EXPECT_EQ(stristr(text, "WORLD"), text + 6);
  EXPECT_EQ(stristr(text, "o w"), text + 4);
  // An empty needle matches at the start, even though no character is compared.
  EXPECT_EQ(stristr(text, ""), text);
  // The text ends before the needle does, so a match of the first five letters must not count.
  EXPECT_EQ(stristr(text, "worlds"), nullptr);
  EXPECT_EQ(stristr("", "a"), nullptr);
  EXPECT_EQ(stristr(nullptr, "a"), nullptr);
}

}  // namespace

// C linkage keeps the name unmangled, so that it links to a function compiled as C; zero is its
// success value.
extern "C" int UgCHeaderRoundTrip(void);

namespace {

TEST(UgCHeader, UsableFromC) {
  EXPECT_EQ(UgCHeaderRoundTrip(), 0);
}

}  // namespace
