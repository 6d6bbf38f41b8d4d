#pragma once

#include "engine/seams/SeamsScope.h"

#include <string>

// The host verdicts that exact-host sites set in the engine's name cache.
enum class SiteMark {
  kBanned,     // the proxy refuses the host
  kApproved,   // the host passes where other hosts are blocked
  kDontCache,  // nothing of the host is cached
};

// Where the site list marks hosts: the DNS cache, through the application object. The list
// counts the sites behind each mark itself, so a mark is set when the first site of a host
// and kind enters and cleared only when the last one leaves.
class CSiteMarksSink {
 public:
  virtual ~CSiteMarksSink() = default;

  // `host` is lower-cased. Called with the site list's lock held: the sink's own lock
  // comes after it, and the sink must not call back into the site list.
  virtual void SetMark(const std::string& host, SiteMark mark, bool set) = 0;
};
