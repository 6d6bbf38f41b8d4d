#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Module.h"
#include "platform/thread/CriticalSection.h"
#include "urlgrade/urlgrade.h"

// The warnings about a list's age, each shown once for the life of the engine.
struct SievemarkWarnings {
  std::atomic<bool> expiredShown{false};
  std::atomic<bool> oldShown{false};
};

// What a filter needs from the engine while it loads. The callbacks come from the load
// thread: they post, they never show anything themselves.
struct SievemarkLoadContext {
  // Absolute paths of the categoriser library, tried in order.
  std::vector<std::string> libraryCandidates;
  // Folders (each ending with '/') that may hold the list files, tried in order.
  std::vector<std::string> listFolders;
  // The address whose category 14 marks the professional list.
  std::string proListTestUrl;
  std::function<void(uint32_t stringId)> postStatus;
  // A status that also reaches the host (the window's status line and the host's report),
  // from the engine thread.
  std::function<void(uint32_t stringId)> reportStatus;
  // Asks the engine thread to show the warning with that string id.
  std::function<void(uint32_t stringId)> postWarning;
  SievemarkWarnings* warnings = nullptr;
};

// One category list (the basic list, kind 0, or the domain-resolved list, kind 1) with the
// categoriser library that reads it. The constructor loads both; a filter that could not
// load them allows every URL. The library is released only after its service, since
// unloading it frees nothing that it allocated.
//
// Any number of connection threads may ask IsAllowed at once: the service must not be used
// by two threads at once, so every categoriser call goes under the filter's own lock.
class CSievemarkFilter {
 public:
  static constexpr int32_t kBasicList = 0;
  static constexpr int32_t kResolvedList = 1;

  // Running states, as managers read them.
  static constexpr int32_t kStateExpired = 0;
  static constexpr int32_t kStateLoaded = 1;
  static constexpr int32_t kStateNotUsed = 2;

  CSievemarkFilter(int32_t kind, const SievemarkLoadContext& context);
  ~CSievemarkFilter();
  CSievemarkFilter(const CSievemarkFilter&) = delete;
  CSievemarkFilter& operator=(const CSievemarkFilter&) = delete;

  // "ugcontrol" or "ugcntldr".
  static const char* BaseName(int32_t kind);

  int32_t Kind() const { return m_kind; }
  bool IsLoaded() const { return m_loaded; }
  int32_t RunningState() const;
  int32_t IsProfessionalList() const { return m_professional ? 1 : 0; }
  // The categoriser called the list old, nearing its expiry (the warning said so once). Kept
  // though nothing reads it today: the lists' status lines say it only by the warning.
  bool IsOldList() const { return m_oldList; }
  // The list file's modification time, or the time the filter was made when it took none.
  int64_t GetListTime() const { return m_listTime; }
  // The list file kept (loaded, or refused for its age or its contents); empty when none.
  const std::string& GetListPath() const { return m_listPath; }

  // False when the URL has a category that `bannedCategories` bans (bit n for category n),
  // or none at all while bit 0 is set. `approved` is asked first, outside the lock: a URL it
  // accepts is allowed whatever its categories. A URL without a scheme is read as http.
  bool IsAllowed(const std::string& url, uint32_t bannedCategories,
                 const std::function<bool(const std::string&)>& approved);

 private:
  using InitFn = UgService* (*)();
  using LoadListFn = int (*)(UgService*, const UgTypeArea*, const char*);
  using AllocateTypesFn = UgTypeArea* (*)();
  using CategorizeUrlFn = int (*)(UgService*, const char*, UgTypeArea*, char*, int);
  using TestThisCategoryFn = int (*)(const UgTypeArea*, int);
  using ControlListStatusFn = int (*)(UgService*);
  using FreeTypesFn = int (*)(UgTypeArea*);
  using FreeServiceFn = int (*)(UgService*);

  void Load(const SievemarkLoadContext& context);
  bool BindEntryPoints();
  void LoadList(const SievemarkLoadContext& context);
  void ShowWarningOnce(const SievemarkLoadContext& context, std::atomic<bool>* shown, uint32_t stringId);
  void Unload();
  // Under m_lock: true when the URL's categories (or its lack of any) are banned.
  bool IsBannedLocked(const std::string& url, uint32_t bannedCategories);

  const int32_t m_kind;
  std::string m_listPath;
  tz::Module m_library;
  InitFn m_init = nullptr;
  LoadListFn m_loadList = nullptr;
  AllocateTypesFn m_allocateTypes = nullptr;
  CategorizeUrlFn m_categorizeUrl = nullptr;
  TestThisCategoryFn m_testThisCategory = nullptr;
  ControlListStatusFn m_controlListStatus = nullptr;
  FreeTypesFn m_freeTypes = nullptr;
  FreeServiceFn m_freeService = nullptr;
  UgService* m_service = nullptr;
  bool m_loaded = false;
  bool m_professional = false;
  bool m_oldList = false;
  bool m_expired = false;
  int64_t m_listTime = 0;
  tz::CriticalSection m_lock;
};
