/*
 * Exercises loading, ageing, filtering and replacing of list files, with the memory supplied by
 * the library or by host routines. Files are built with ListWriter, some damaged on purpose, and
 * loaded through the C interface; a lookup then shows whether the list is in use: 12 for a hit, 14
 * for none. The two host structs log the callbacks and track what is still mapped, so tests can
 * check order and leaks. Because the service keeps a pointer to its host, tests with a host reset
 * the service before the host goes out of scope.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/urlgrade.h"

using namespace ugtest;

namespace {

// The present moment for these tests, in seconds; ages are subtracted from it, so results do not
// depend on when the tests run.
constexpr int64_t kNow = 1700000000;

// Turns list text into the bytes of a list file. With sorted false the records keep the order of
// the text, which is how the tests get files that are out of order or hold a key twice. A failure
// is recorded by EXPECT but the function still returns bytes.
std::string ListBytes(const std::string& text, bool sorted = true) {
  urlgrade::ListWriter writer;
  std::string error;
  std::vector<UgRecord> records;
  EXPECT_TRUE(writer.AddText(text, &error)) << error;
  EXPECT_TRUE(writer.Build(sorted, &records, &error)) << error;
  return urlgrade::ListWriter::Serialize(records);
}

// Two keys in the order that their digests decrease, so that writing them unsorted gives
// a file out of order.
std::string DescendingPair() {
  // Which key has the larger digest is not obvious from its text, so it is compared here the way
  // the bytes sort, and the larger one is written first.
  const urlgrade::Digest a = urlgrade::DigestKey("AAA.COM");
  const urlgrade::Digest b = urlgrade::DigestKey("BBB.COM");
  return std::memcmp(a.data(), b.data(), 16) > 0 ? "AAA.COM 1\nBBB.COM 2\n" : "BBB.COM 2\nAAA.COM 1\n";
}

// Overwrites the record count in the first four bytes and leaves the records alone. The input must
// hold at least those four bytes; it is taken by value, so the caller's good file survives.
std::string WithCount(std::string bytes, uint32_t count) {
  std::memcpy(bytes.data(), &count, sizeof count);
  return bytes;
}

// The host's shared-memory routines in their POSIX form: one shm object per list name.
struct SharedMemoryHost {
  // The process id keeps test runs at the same time from claiming each other's object names.
  std::string prefix = "/urlgrade-test-" + std::to_string(getpid()) + "-";
  std::vector<std::pair<std::string, size_t>> allocations;
  std::vector<std::string> frees;
  // Blocks handed out and not yet returned, with the sizes that munmap needs. Empty at the end
  // means nothing leaked.
  std::map<void*, size_t> live;
  bool refuse = false;

  // Static, because the interface takes plain function pointers; the object comes back through the
  // user argument given at registration.
  static void* Allocate(void* user, const char* name, size_t bytes) {
    auto* self = static_cast<SharedMemoryHost*>(user);
    // Logged before the refusal, so a refused request also shows up in the list.
    self->allocations.emplace_back(name, bytes);
    if (self->refuse) return nullptr;
    const std::string shmName = self->prefix + name;
    // O_EXCL makes a name left over from elsewhere an error, where otherwise old contents would be
    // attached.
    const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return nullptr;
    void* memory = nullptr;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
      memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    shm_unlink(shmName.c_str());  // the mapping lives on; the name is free again
    // Two failure values are possible: null if ftruncate failed and mmap was never tried,
    // MAP_FAILED if mmap itself failed.
    if (memory == MAP_FAILED || memory == nullptr) return nullptr;
    self->live[memory] = bytes;
    return memory;
  }
  static void Free(void* user, const char* name, void* memory) {
    auto* self = static_cast<SharedMemoryHost*>(user);
    self->frees.emplace_back(name);
    const auto it = self->live.find(memory);
    // In a void function ASSERT returns at once, so a pointer that is unknown or already freed
    // never reaches munmap.
    ASSERT_NE(it, self->live.end()) << "freed memory the host never gave";
    munmap(memory, it->second);
    self->live.erase(it);
  }
};

// The host's mapped-file routines in their POSIX form: the list file mapped read-only.
struct MappedFileHost {
  std::vector<std::string> opens;
  std::vector<std::string> closes;
  std::map<const void*, size_t> live;

  static const uint32_t* Open(void* user, const char* name, const char* path) {
    auto* self = static_cast<MappedFileHost*>(user);
    self->opens.emplace_back(name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Starting from MAP_FAILED lets one check cover a failed fstat, a file too short to hold its
    // count and a failed mapping.
    void* memory = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_size >= 4)
      memory = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) return nullptr;
    self->live[memory] = static_cast<size_t>(info.st_size);
    return static_cast<const uint32_t*>(memory);
  }
  static void Close(void* user, const char* name, const uint32_t* count) {
    auto* self = static_cast<MappedFileHost*>(user);
    self->closes.emplace_back(name);
    // The lookup is by address, so the library must give back exactly the pointer that Open
    // returned, which is the start of the file where the count lies.
    const auto it = self->live.find(count);
    ASSERT_NE(it, self->live.end()) << "closed a list the host never opened";
    munmap(const_cast<uint32_t*>(count), it->second);
    self->live.erase(it);
  }
};

// Each test gets its own directory, clock and service. Members are destroyed in reverse order, so
// the service goes first, while clock and directory still exist.
class UgListFiles : public ::testing::Test {
 protected:
  // Two records, a date and one site of category 5. The age is in seconds, and a negative one puts
  // the date in the future.
  std::string Dated(int64_t age) { return "date " + std::to_string(kNow - age) + "\nWWW.X.COM 5\n"; }

  TempDir dir;
  FixedClock clock{kNow};
  ServicePtr service = NewService();
};

TEST_F(UgListFiles, LoadErrorsLeaveNoList) {
  struct Case {
    const char* name;
    std::function<std::string()> bytes;  // null: no file at all
    int result;
  };
  const std::string good = ListBytes(Dated(kDay));
  // The code tells how far the load got: 1003 without a file, 1001 if the count cannot be read,
  // 1002 if the file holds fewer records than the count says, 1009 if the digests do not strictly
  // increase. The good file has two records, so a count of 3 is already one too many; the largest
  // count also checks that the size computation does not wrap round.
  const Case cases[] = {
      {"good", [&] { return good; }, 0},
      {"unsorted digests", [] { return ListBytes(DescendingPair(), false); }, 1009},
      {"duplicate digests", [] { return ListBytes("AAA.COM 1\nAAA.COM 2\n", false); }, 1009},
      {"truncated record", [&] { return good.substr(0, good.size() - 10); }, 1002},
      {"count larger than the file", [&] { return WithCount(good, 3); }, 1002},
      {"count of four billion", [&] { return WithCount(good, 0xFFFFFFFFu); }, 1002},
      {"count cut short", [] { return std::string("\x01\x00", 2); }, 1001},
      {"empty file", [] { return std::string(); }, 1001},
      {"no records", [] { return ListBytes(""); }, 1013},  // loads empty, and has no date
      {"missing file", nullptr, 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good list first: every failed load must drop it.
    const std::string before = dir.File("before");
    ASSERT_TRUE(WriteBytes(before, good));
    ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, before.c_str()), 0);

    // For the case without bytes nothing is written, so this path simply does not exist.
    const std::string path = dir.File(c.name);
    if (c.bytes) {
      ASSERT_TRUE(WriteBytes(path, c.bytes()));
    }
    EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), c.result);
    Area area;
    // After a failure the site of the earlier good list must be unknown again; the file without
    // records loads but cannot answer either. Both leave the status at 1013.
    const int expected = c.result == 0 ? 12 : 14;
    EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://www.x.com/", area.get(), nullptr, 0), expected);
    EXPECT_EQ(UG_ControlListStatus(service.get()), c.result == 0 ? 0 : 1013);
  }
}

TEST_F(UgListFiles, CountIsCheckedBeforeAnythingIsAllocated) {
  SharedMemoryHost host;
  ASSERT_EQ(UG_SharedMemRoutines(service.get(), &host, &SharedMemoryHost::Allocate, &SharedMemoryHost::Free),
            0);
  const std::string good = ListBytes(Dated(kDay) + "Y.COM 6\n");
  const std::string path = dir.File("big");
  // The header claims 268,435,456 records while the file holds three. The host must not be asked
  // for memory on the word of the header alone.
  ASSERT_TRUE(WriteBytes(path, WithCount(good, 0x10000000u)));
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), 1002);
  EXPECT_TRUE(host.allocations.empty());

  ASSERT_TRUE(WriteBytes(path, good));
  ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), 0);
  ASSERT_EQ(host.allocations.size(), 1u);
  EXPECT_EQ(host.allocations[0].first, "UGCNTL");
  EXPECT_EQ(host.allocations[0].second, 3 * sizeof(UgRecord));
  ASSERT_EQ(UG_LoadDomainResolvedList(service.get(), nullptr, path.c_str()), 0);
  EXPECT_EQ(host.allocations.back().first, "UGDNR");

  // Memory the host refuses is 1008; its old list went back to it first.
  host.refuse = true;
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), 1008);
  EXPECT_EQ(host.frees, std::vector<std::string>{"UGCNTL"});
  Area area;
  // The resolved list, loaded from the same file, still holds Y.COM, but it does not answer for
  // this host name, so the lost control list leaves 14.
  ASSERT_EQ(UG_CategorizeUrl(service.get(), "http://y.com/", area.get(), nullptr, 0), 14);

  service.reset();
  // The control list was returned once already and must not be returned again; only the resolved
  // list is left to free.
  EXPECT_EQ(host.frees, (std::vector<std::string>{"UGCNTL", "UGDNR"}));
  EXPECT_TRUE(host.live.empty());
}

TEST_F(UgListFiles, DateRecordGivesStatusAndAge) {
  struct Case {
    int64_t age;
    int status;
    int days;
  };
  // Status is judged by the second, days are whole: 30 days and one second is already 1012 though
  // the age still reads 30. Up to 30 days gives 0, beyond that 1012 still holds at 60 days, and 61
  // days gives 1013. A date in the future counts as current and has a negative age.
  const Case cases[] = {
      {0, 0, 0},
      {30 * kDay, 0, 30},
      {30 * kDay + 1, 1012, 30},
      {31 * kDay, 1012, 31},
      {60 * kDay, 1012, 60},
      {61 * kDay, 1013, 61},
      {-2 * kDay, 0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    const std::string path = WriteList(dir, "dated", Dated(c.age));
    EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), c.status);
    EXPECT_EQ(UG_ControlListStatus(service.get()), c.status);
    // A value no case expects, so the call must really have written the age.
    int days = 999;
    EXPECT_EQ(UG_ControlListAge(service.get(), &days), 0);
    EXPECT_EQ(days, c.days);
    // The resolved list keeps a date of its own but follows the same limits, so the same file must
    // give the same answers.
    EXPECT_EQ(UG_LoadDomainResolvedList(service.get(), nullptr, path.c_str()), c.status);
    EXPECT_EQ(UG_ResolvedListStatus(service.get()), c.status);
    EXPECT_EQ(UG_ResolvedListAge(service.get(), &days), 0);
    EXPECT_EQ(days, c.days);
  }

  // Status keeps the date of the load; the age looks again with the clock of now.
  const std::string path = WriteList(dir, "dated", Dated(kDay));
  ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, path.c_str()), 0);
  // The list was one day old when loaded; 40 more days make 41, past the 30-day limit but not the
  // 60-day one, without any reload.
  g_fixedNow = kNow + 40 * kDay;
  EXPECT_EQ(UG_ControlListStatus(service.get()), 1012);
  int days = 0;
  EXPECT_EQ(UG_ControlListAge(service.get(), &days), 0);
  EXPECT_EQ(days, 41);

  // Undated lists: status 1013, age 1009 with days set to 0.
  const std::string undated = WriteList(dir, "undated", "WWW.X.COM 5\n");
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, undated.c_str()), 1013);
  // Preset to nonzero, so the check below shows that days is cleared even when the call fails.
  days = 7;
  EXPECT_EQ(UG_ControlListAge(service.get(), &days), 1009);
  EXPECT_EQ(days, 0);
  EXPECT_EQ(UG_ResolvedListStatus(NewService().get()), 1013);  // none loaded at all

  // Without age checks every status is 0.
  EXPECT_EQ(ugseo(service.get()), service.get());
  // The undated list is still loaded and gave 1013 a moment ago; the switch affects it as well as
  // the load that follows.
  EXPECT_EQ(UG_ControlListStatus(service.get()), 0);
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, undated.c_str()), 0);
}

TEST_F(UgListFiles, FiltersKeepMatchingRecordsInOrder) {
  const std::string text =
      "A.COM 5\n"
      "B.COM 5 keep\n"
      "C.COM 3\n"
      "D.COM 3 marked\n"
      "E.COM 5 marked\n"
      "F.COM 3,5\n";
  const std::string path = WriteList(dir, "filtered", text);
  struct Case {
    const char* name;
    uint32_t categories;
    uint32_t controls;
    std::vector<std::string> kept;
  };
  // A category filter keeps a record that shares at least one category, so F with 3 and 5 passes,
  // and B passes through its keep flag although it has only 5. Control 3 in the filter drops the
  // marked records D and E; control 1 drops nothing. With both conditions D matches the category
  // but still goes because it is marked, leaving B, C and F.
  const Case cases[] = {
      {"no filter", 0, 0, {"A", "B", "C", "D", "E", "F"}},
      {"category 3", Categories({3}), 0, {"B", "C", "D", "F"}},
      {"marked only", 0, Controls({1}), {"A", "B", "C", "D", "E", "F"}},
      {"control 3", 0, Controls({3}), {"A", "B", "C", "F"}},
      {"category 3, control 3", Categories({3}), Controls({3}), {"B", "C", "F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area filter;
    filter.area.categories = c.categories;
    filter.area.controls = c.controls;
    // 1013 is no failed load here: the text has no date line, so the records are in place but the
    // status cannot be better.
    ASSERT_EQ(UG_LoadAshcombeControlList(service.get(), filter.get(), path.c_str()), 1013);
    std::vector<std::string> kept;
    for (const char* host : {"A", "B", "C", "D", "E", "F"}) {
      Area area;
      const std::string url = std::string("http://") + host + ".com/";
      // 12 means that the record survived the filter; hosts are tried in the order used by the
      // expected lists, so the vectors can be compared directly.
      if (UG_CategorizeUrl(service.get(), url.c_str(), area.get(), nullptr, 0) == 12) kept.emplace_back(host);
    }
    EXPECT_EQ(kept, c.kept);
  }

  UgTypeArea bad;
  std::memcpy(bad.magic, "XXXX", 4);
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), &bad, path.c_str()), 1004);
}

TEST_F(UgListFiles, MappedFilesAreTakenAsTheHostGivesThem) {
  MappedFileHost host;
  ASSERT_EQ(UG_MappedFileRoutines(service.get(), &host, &MappedFileHost::Open, &MappedFileHost::Close), 0);
  SharedMemoryHost shared;
  EXPECT_EQ(
      UG_SharedMemRoutines(service.get(), &shared, &SharedMemoryHost::Allocate, &SharedMemoryHost::Free),
      1009);

  const std::string unsorted = dir.File("unsorted");
  ASSERT_TRUE(WriteBytes(unsorted, ListBytes(DescendingPair(), false)));
  // The same bytes give 1009 when the library reads the file itself. A mapped file is not checked
  // for order, so the only complaint left is the missing date.
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, unsorted.c_str()), 1013);
  EXPECT_EQ(host.opens, std::vector<std::string>{"UGCNTL"});

  const std::string dated = WriteList(dir, "dated", Dated(31 * kDay));
  EXPECT_EQ(UG_LoadDomainResolvedList(service.get(), nullptr, dated.c_str()), 1012);
  // The resolved list had no predecessor, and the control list is a separate one, so nothing is
  // closed yet.
  EXPECT_EQ(host.closes, std::vector<std::string>{});
  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, dated.c_str()), 1012);
  EXPECT_EQ(host.closes, std::vector<std::string>{"UGCNTL"});
  Area area;
  // 1012 is a warning about age; the list is in use all the same.
  EXPECT_EQ(UG_CategorizeUrl(service.get(), "http://www.x.com/", area.get(), nullptr, 0), 12);

  EXPECT_EQ(UG_LoadAshcombeControlList(service.get(), nullptr, dir.File("missing").c_str()), 1003);
  // The old mapping is given up even though the new file cannot be opened, so the service is left
  // without a control list.
  EXPECT_EQ(host.closes, (std::vector<std::string>{"UGCNTL", "UGCNTL"}));
  service.reset();
  // Only the resolved list was still open when the service ended; the failed open left nothing
  // behind to close.
  EXPECT_EQ(host.closes, (std::vector<std::string>{"UGCNTL", "UGCNTL", "UGDNR"}));
  EXPECT_TRUE(host.live.empty());
}

TEST_F(UgListFiles, SharedSiteListGrowsInAlternatingBuffers) {
  SharedMemoryHost host;
  ASSERT_EQ(UG_SharedMemRoutines(service.get(), &host, &SharedMemoryHost::Allocate, &SharedMemoryHost::Free),
            0);
  // One site more than the 200 records of the first buffer, so the last update forces exactly one
  // growth.
  for (int i = 0; i < 201; ++i) {
    Area area;
    // Keeps the category within 1 to 27: site 26 gets 27 and site 27 starts again at 1.
    area.area.categories = Categories({(i % 27) + 1});
    const std::string url = "http://site" + std::to_string(i) + ".org/";
    ASSERT_EQ(UG_UpdateSiteList(service.get(), url.c_str(), area.get()), 0) << i;
  }
  ASSERT_EQ(host.allocations.size(), 2u);
  EXPECT_EQ(host.allocations[0].first.substr(0, 6), "UGSITE");
  EXPECT_EQ(host.allocations[0].second, 200 * sizeof(UgRecord));
  EXPECT_EQ(host.allocations[1].second, 400 * sizeof(UgRecord));
  // Different names let a host that keys its blocks by name hold the old and the new buffer side
  // by side while the list moves.
  EXPECT_NE(host.allocations[0].first, host.allocations[1].first);
  EXPECT_EQ(host.frees, std::vector<std::string>{host.allocations[0].first});
  // Samples sites 0, 50, 100, 150 and 200: the first four must have survived the move, and the
  // last came with the growth. Site 200, for example, has category 200 % 27 + 1 = 12.
  for (int i = 0; i < 201; i += 50) {
    Area area;
    const std::string url = "http://site" + std::to_string(i) + ".org/x";
    ASSERT_EQ(UG_CategorizeUrl(service.get(), url.c_str(), area.get(), nullptr, 0), 12);
    EXPECT_EQ(area.area.categories, Categories({(i % 27) + 1}));
  }
  // Returns the second buffer, while its host still exists to take it.
  service.reset();
  EXPECT_TRUE(host.live.empty());
}

}  // namespace
