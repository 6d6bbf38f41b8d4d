/*
 * Loads a URL categoriser library at run time, opens one list file in it and answers whether a
 * URL's categories are banned. The constructor does all the loading: library, entry points,
 * service, list, then the professional and age checks. A failure leaves m_loaded false, and
 * IsAllowed then lets everything through. The state flags stay fixed from construction to
 * destruction, so they are read without the lock, which is there for the calls into the service.
 */
#include "engine/control/lists/SievemarkFilter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "engine/seams/EngineStrings.h"
#include "platform/core/Clock.h"

namespace es = engine_strings;

namespace {

// The category whose presence on the test address marks the professional list.
constexpr int kProfessionalCategory = 14;

}  // namespace

CSievemarkFilter::CSievemarkFilter(int32_t kind, const SievemarkLoadContext& context)
    : m_kind(kind), m_listTime(tz::WallTime()) {
  Load(context);
}

CSievemarkFilter::~CSievemarkFilter() {
  tz::CriticalSection::Lock lock(m_lock);
  Unload();
}

const char* CSievemarkFilter::BaseName(int32_t kind) {
  return kind == kResolvedList ? "ugcntldr" : "ugcontrol";
}

int32_t CSievemarkFilter::RunningState() const {
  if (m_loaded) return kStateLoaded;
  return m_expired ? kStateExpired : kStateNotUsed;
}

// Progress is carried by m_service: a missing entry point, a failed init or a refused list leaves
// it null, the later blocks are skipped and control falls to the Unload at the end.
void CSievemarkFilter::Load(const SievemarkLoadContext& context) {
  auto status = [&context](uint32_t id) {
    if (context.postStatus) context.postStatus(id);
  };
  status(es::kLoadingSievemarkLibrary);
  for (const std::string& path : context.libraryCandidates) {
    m_library = tz::LoadModule(path);
    if (m_library) break;
  }
  if (!m_library) return;

  if (BindEntryPoints()) {
    status(es::kInitializingSievemark);
    m_service = m_init();
  }
  if (m_service != nullptr) {
    status(es::kLoadingSievemarkLists);
    LoadList(context);
  }
  if (m_service != nullptr && m_kind == kBasicList && !context.proListTestUrl.empty()) {
    // The filter is not shared yet; the lock only keeps the rule that every call into the
    // categoriser is made under it.
    tz::CriticalSection::Lock lock(m_lock);
    UgTypeArea* area = m_allocateTypes();
    if (area != nullptr) {
      if (m_categorizeUrl(m_service, context.proListTestUrl.c_str(), area, nullptr, 0) == UG_CATEGORIZED)
        m_professional = m_testThisCategory(area, kProfessionalCategory) == UG_YES;
      m_freeTypes(area);
    }
  }
  if (m_service != nullptr) {
    int listStatus = 0;
    {
      tz::CriticalSection::Lock lock(m_lock);
      listStatus = m_controlListStatus(m_service);
    }
    if (listStatus == UG_ERR_LIST_OLD) {
      m_oldList = true;
      ShowWarningOnce(context, context.warnings ? &context.warnings->oldShown : nullptr,
                      es::kSievemarkListsOld);
    }
    // Set once the service has a list, since IsAllowed uses the entry points without checking them
    // when this is true.
    m_loaded = true;
    status(es::kSievemarkInUse);
    return;
  }
  status(es::kSievemarkNotUsed);
  tz::CriticalSection::Lock lock(m_lock);
  // Unload leaves m_expired, m_listPath and m_listTime alone, so managers can still see an expired
  // list and its date after the library is closed.
  Unload();
}

bool CSievemarkFilter::BindEntryPoints() {
  m_init = m_library.Symbol<InitFn>("UG_Init");
  m_loadList = m_library.Symbol<LoadListFn>("UG_LoadAshcombeControlList");
  m_allocateTypes = m_library.Symbol<AllocateTypesFn>("UG_AllocateTypes");
  m_categorizeUrl = m_library.Symbol<CategorizeUrlFn>("UG_CategorizeUrl");
  m_testThisCategory = m_library.Symbol<TestThisCategoryFn>("UG_TestThisCategory");
  m_controlListStatus = m_library.Symbol<ControlListStatusFn>("UG_ControlListStatus");
  m_freeTypes = m_library.Symbol<FreeTypesFn>("UG_FreeTypes");
  m_freeService = m_library.Symbol<FreeServiceFn>("UG_FreeService");
  return m_init && m_loadList && m_allocateTypes && m_categorizeUrl && m_testThisCategory &&
         m_controlListStatus && m_freeTypes && m_freeService;
}

// Walks the folders until one file settles the matter. Example: if the first folder lacks the file
// and the second holds an expired one, the second sets m_expired and the list time, the third is
// not tried, and the service is freed because nothing was taken.
void CSievemarkFilter::LoadList(const SievemarkLoadContext& context) {
  bool taken = false;
  bool keptDated = false;
  bool anyFile = false;
  for (const std::string& folder : context.listFolders) {
    const std::string path = folder + BaseName(m_kind);
    // A list that is not there is the next candidate, as the categoriser would answer,
    // without the categoriser's line about each missing file on every start.
    if (::access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
    anyFile = true;
    int rc = 0;
    {
      tz::CriticalSection::Lock lock(m_lock);
      rc = m_loadList(m_service, nullptr, path.c_str());
    }
    if (rc == UG_ERR_OPEN) continue;
    // Whatever else came back, this file decides: a list further on is never tried.
    m_listPath = path;
    if (rc == UG_SUCCESS || rc == UG_ERR_LIST_OLD) {
      taken = true;
      keptDated = true;
    } else if (rc == UG_ERR_LIST_EXPIRED) {
      // An expired list is refused but its date is kept for managers; any other error keeps only
      // the path, so m_listTime stays the time of construction.
      m_expired = true;
      keptDated = true;
      ShowWarningOnce(context, context.warnings ? &context.warnings->expiredShown : nullptr,
                      es::kSievemarkListExpired);
    }
    break;
  }
  if (!anyFile && m_kind == kBasicList && context.reportStatus) {
    // Said once: without the basic list there is no resolved list to look for.
    context.reportStatus(es::kSievemarkListsMissing);
  }
  if (keptDated) {
    struct stat info {};
    if (::stat(m_listPath.c_str(), &info) == 0) m_listTime = static_cast<int64_t>(info.st_mtim.tv_sec);
  }
  if (!taken) {
    tz::CriticalSection::Lock lock(m_lock);
    // Clearing the pointer is what tells Load that no list is usable, and it keeps Unload from
    // freeing the service a second time.
    m_freeService(m_service);
    m_service = nullptr;
  }
}

void CSievemarkFilter::ShowWarningOnce(const SievemarkLoadContext& context, std::atomic<bool>* shown,
                                       uint32_t stringId) {
  // The exchange sets the flag and returns its old value in one step, so a single caller gets
  // false and posts. Filters that share the flags give one warning even when both lists have
  // expired.
  if (shown != nullptr && shown->exchange(true)) return;
  if (context.postWarning) context.postWarning(stringId);
}

void CSievemarkFilter::Unload() {
  // The library frees nothing of its own when it is unloaded: the service goes first.
  if (m_service != nullptr && m_freeService != nullptr) m_freeService(m_service);
  m_service = nullptr;
  m_loaded = false;
  m_init = nullptr;
  m_loadList = nullptr;
  m_allocateTypes = nullptr;
  m_categorizeUrl = nullptr;
  m_testThisCategory = nullptr;
  m_controlListStatus = nullptr;
  m_freeTypes = nullptr;
  m_freeService = nullptr;
  m_library.Close();
}

bool CSievemarkFilter::IsAllowed(const std::string& url, uint32_t bannedCategories,
                                 const std::function<bool(const std::string&)>& approved) {
  if (!m_loaded || bannedCategories == 0) return true;
  const std::string full = url.find("://") == std::string::npos ? "http://" + url : url;
  if (approved && approved(full)) return true;
  tz::CriticalSection::Lock lock(m_lock);
  return !IsBannedLocked(full, bannedCategories);
}

bool CSievemarkFilter::IsBannedLocked(const std::string& url, uint32_t bannedCategories) {
  // Freed on every way out, whatever the categoriser answered.
  const std::unique_ptr<UgTypeArea, FreeTypesFn> area(m_allocateTypes(), m_freeTypes);
  const bool categorized =
      area != nullptr && m_categorizeUrl(m_service, url.c_str(), area.get(), nullptr, 0) == UG_CATEGORIZED;
  // No category found, or no type area to hold one, counts as uncategorised, which bit 0 governs.
  if (!categorized) return (bannedCategories & 1u) != 0;
  for (int category = 1; category <= UG_CATEGORY_COUNT; ++category) {
    // Bit n stands for category n: a mask of 0x4001 bans category 14 and uncategorised URLs, while
    // a URL found only in category 3 passes.
    if ((bannedCategories & (1u << category)) == 0) continue;
    if (m_testThisCategory(area.get(), category) == UG_YES) return true;
  }
  return false;
}
