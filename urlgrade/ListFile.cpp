/*
 * Loads a category list into a ListBuffer, either by adopting the block the host has mapped or by
 * reading the file record by record. The reading path checks the count against the file size,
 * allocates, then filters and checks the order while copying. The result is built in a local
 * buffer and moved to the caller at the end, so a failure leaves the caller's buffer empty.
 */
#include "urlgrade/ListFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace urlgrade {

// Records are read straight into the struct, so its size and byte order must equal those of the
// file.
static_assert(sizeof(UgRecord) == 24, "list records are 24 bytes on disk");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "list files are little-endian");

namespace {

constexpr uint8_t kFlagKeep = 0x02;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A zero filter lets everything through. Otherwise a record needs a shared category bit and a
// shared control bit, but flags of 0 pass the control test and the keep bit passes both: with
// control filter 0x10, flags 0x02 pass and 0x01 fail.
bool PassesFilters(const UgRecord& record, uint32_t categoryFilter, uint32_t controlFilter) {
  const bool categoryOk =
      categoryFilter == 0 || (record.categories & categoryFilter) != 0 || (record.flags & kFlagKeep) != 0;
  const bool controlOk =
      controlFilter == 0 || record.flags == 0 || (record.flags & ((controlFilter | kFlagKeep) & 0xFFu)) != 0;
  return categoryOk && controlOk;
}

}  // namespace

int ReadListFile(const HostRoutines& routines, const std::string& listName, const UgTypeArea* filter,
                 const char* path, ListBuffer* out) {
  out->Release();
  if (routines.MappedFiles()) {
    // The host maps the file itself and vouches for it: taken as it is.
    const uint32_t* mapped = routines.mappedOpen(routines.mappedUser, listName.c_str(), path);
    if (mapped == nullptr) return UG_ERR_OPEN;
    out->AdoptMapped(routines, listName, mapped);
    return 0;
  }

  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    std::printf("open failed %d %s\n", errno, path);
    return UG_ERR_OPEN;
  }
  uint32_t count = 0;
  if (std::fread(&count, sizeof count, 1, file.get()) != 1) return UG_ERR_COUNT_READ;

  // The count comes from the file: it must fit the bytes that are there before any
  // memory is asked for.
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0 || info.st_size < 0) return UG_ERR_RECORD_READ;
  const uint64_t recordBytes = static_cast<uint64_t>(info.st_size) - sizeof count;
  // A file of 52 bytes has 48 after the count, room for two records, so a count of 3 is refused.
  if (static_cast<uint64_t>(count) > recordBytes / sizeof(UgRecord)) return UG_ERR_RECORD_READ;

  ListBuffer list;
  if (!list.Allocate(routines, listName, count)) return UG_ERR_MEMORY;

  const uint32_t categoryFilter = filter != nullptr ? filter->categories : 0;
  const uint32_t controlFilter = filter != nullptr ? filter->controls : 0;
  uint8_t lastKept[16] = {};
  uint32_t kept = 0;
  UgRecord* records = list.MutableRecords();
  for (uint32_t i = 0; i < count; ++i) {
    UgRecord record;
    if (std::fread(&record, sizeof record, 1, file.get()) != 1) return UG_ERR_RECORD_READ;
    // FindRecord searches by halving, which needs strictly rising digests. One that equals or
    // falls below the last kept digest rejects the whole list.
    if (i > 0 && std::memcmp(record.digest, lastKept, sizeof lastKept) <= 0) return UG_ERR_ARGUMENT;
    if (!PassesFilters(record, categoryFilter, controlFilter)) continue;
    records[kept++] = record;
    std::memcpy(lastKept, record.digest, sizeof lastKept);
  }
  // The room was sized for the full count; only the kept records at the front are valid.
  list.SetCount(kept);
  *out = std::move(list);
  return 0;
}

}  // namespace urlgrade
