#pragma once

#include "engine/seams/SeamsScope.h"

// The page elements that the HTML and ad filters count.
enum class FilterCounter : int {
  kAds,
  kBackgroundImages,
  kBackgroundSounds,
  kPopupWindows,
  kAutoRefreshes,
  kJavaApplets,
  kJavaScript,
  kVbScript,
  kCount
};

// Where the request path's filters count what they took out of a page: the engine's
// statistics (CEngineStatistics). From any thread.
class CFilterCounts {
 public:
  virtual void CountFiltered(FilterCounter which) = 0;

 protected:
  ~CFilterCounts() = default;
};
