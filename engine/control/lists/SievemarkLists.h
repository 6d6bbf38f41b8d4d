#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/control/lists/SievemarkFilter.h"
#include "engine/control/settings/SievemarkListInfo.h"
#include "platform/thread/Event.h"

class CEngineSettings;
class CLoadSievemarkThread;

// The engine's two category lists (the basic list and the resolved-address list) as one
// pair in use, the thread that loads a new pair, and the hand-over that swaps it in.
//
// Any thread may check a URL: it takes the pair in use at that moment and holds it for the
// check, so a pair that is replaced meanwhile is freed by its last user. Loads never
// overlap: a load asked for while one runs follows its hand-over. The hand-over event is
// set whenever no load runs.
class CSievemarkLists : public CSievemarkListInfo {
 public:
  // What the lists tell the engine. isApprovedUrl is asked on any thread that checks a URL;
  // the others come from the load thread and only post, never showing anything themselves.
  // Any may be empty.
  struct Hooks {
    // The site list's approved entries: a URL they accept is allowed whatever its categories.
    std::function<bool(const std::string& url)> isApprovedUrl;
    // A status for the window's status line only.
    std::function<void(uint32_t stringId)> postStatus;
    // A status that also reaches the host.
    std::function<void(uint32_t stringId)> reportStatus;
    // A warning about the lists' age, to be shown.
    std::function<void(uint32_t stringId)> postWarning;
    // A new pair is in use.
    std::function<void()> listsReady;
  };

  CSievemarkLists(const CEngineSettings& settings, Hooks hooks);
  // Waits for a load that runs.
  ~CSievemarkLists() override;
  CSievemarkLists(const CSievemarkLists&) = delete;
  CSievemarkLists& operator=(const CSievemarkLists&) = delete;

  // Where the lists and the categoriser are looked for: the engine's own folder (and its
  // "Sievemark" folder), then the host program's folder. Set before the first load.
  void SetFolders(std::string libraryFolder, std::string hostFolder);
  // Absolute paths of the categoriser library to try, in place of the installation's.
  void SetLibraryCandidates(std::vector<std::string> paths);

  // False when a loaded list bans the URL's categories under the settings in memory now.
  bool IsUrlAllowedBySievemark(const std::string& url) const;
  bool AreSievemarkListsLoaded() const;

  // Loads the lists again; never waits: while a load runs, another follows its hand-over.
  // The lists in use answer until the new ones are handed over.
  void RestartSievemarkLoader();
  // Waits for the load thread to end, then drops the lists (checks that hold them keep them
  // until they are done).
  void UnloadSievemarkLists();
  // A load runs or is about to.
  bool IsLoaderBusy() const;
  // New lists replace the loaded ones: their age was known when they were fetched.
  void SuppressWarnings();

  // For list downloads: the loaded list of a download kind (1 basic, 2 resolved) when it
  // came from a file, with that file's time and the professional flag.
  bool GetListFile(int32_t kind, std::string* path, int64_t* fileTime, bool* professional) const;
  // Loads a list file in a scratch categoriser service: 0 or 1012 when it reads.
  int32_t TryListFile(const std::string& path) const;
  // "http://<ListServer>/ControlLists/".
  std::string ListLocation() const;

  // What managers read of the lists (Running, IPRunning, VQPRO, VQFileTime, VQIPFileTime).
  int32_t GetBasicListState() const override;
  int32_t GetAddressListState() const override;
  int32_t IsProfessionalList() const override;
  std::optional<int64_t> GetBasicListFileTime() const override;
  std::optional<int64_t> GetAddressListFileTime() const override;

 private:
  struct Pair {
    std::shared_ptr<CSievemarkFilter> basic;
    std::shared_ptr<CSievemarkFilter> resolved;
  };

  Pair InUse() const;
  // The load thread's hand-over: true when another load was asked for meanwhile.
  bool OnSievemarkListsReady(std::shared_ptr<CSievemarkFilter> basic,
                             std::shared_ptr<CSievemarkFilter> resolved);
  void StartLoaderLocked();
  SievemarkLoadContext MakeContext();
  std::vector<std::string> LibraryCandidates() const;

  const CEngineSettings& m_settings;
  const Hooks m_hooks;
  std::string m_libraryFolder;
  std::string m_hostFolder;

  // The pair in use, swapped whole under its lock.
  mutable std::mutex m_pairLock;
  Pair m_pair;
  SievemarkWarnings m_warnings;
  // The load thread and what it was asked for, under m_loaderLock.
  mutable std::mutex m_loaderLock;
  bool m_loading = false;
  bool m_reloadPending = false;
  std::vector<std::string> m_libraries;
  tz::Event m_handOver{tz::Event::kManualReset};
  std::unique_ptr<CLoadSievemarkThread> m_loader;
};
