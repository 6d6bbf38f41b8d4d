#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <string>

class CSchedulerItem;

// What a schedule item needs of the engine when it runs: a queue for its URL and the
// managers to tell. The scheduler thread calls it under its own lock, which comes before
// the configuration server's locks.
class CSchedulerHost {
 public:
  virtual ~CSchedulerHost() = default;

  // The item's URL to fetch, with its pages down to `depth`, for item `handle`.
  virtual void QueueScheduledUrl(const std::string& url, int32_t depth, uint32_t handle, int32_t kind) = 0;
  // The item changed (16 to every logged-in manager).
  virtual void BroadcastItemChanged(const CSchedulerItem& item) = 0;
  // The item is gone (17 with its handle and its own class name).
  virtual void BroadcastItemDeleted(uint32_t handle, const char* className) = 0;
};
