#pragma once

#include "engine/control/lists/ControlListsScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/records/TzObject.h"

// One of the engine's record lists as managers edit it over the configuration protocol: the
// schedule, the sites, the IP masks, the two URL filter lists, the filter sites and the ad
// sites all look alike to the protocol, which reads a record of the list's class from an
// object message, lists, adds, changes and deletes, and announces what the list stored.
//
// Edits return copies of what the list stored (their object id is the stored record's
// handle), so that the protocol announces them without holding the list's lock. ForEach
// calls its visitor under the list's lock; the visitor may send to a connection (the lock
// order puts list locks before the configuration server's locks) but must not call back
// into the list.
class CConfigRecordList {
 public:
  using Visitor = std::function<void(const CTzObject& record)>;

  virtual ~CConfigRecordList() = default;

  // The record of the list's class that an object message carries, its object id taken
  // from the header; null when the message names another class or its bytes do not hold
  // such a record.
  virtual std::unique_ptr<CTzObject> Receive(std::string_view payload) const = 0;
  // The class name that deletion notices carry.
  virtual const char* DeletedClassName() const = 0;

  virtual void ForEach(const Visitor& visit) const = 0;
  // Null when the list refused the record.
  virtual std::unique_ptr<CTzObject> Add(std::unique_ptr<CTzObject> received) = 0;
  // Null when no stored record has the received object id.
  virtual std::unique_ptr<CTzObject> Change(const CTzObject& received) = 0;
  // The handle of the deleted record, 0 when none had it.
  virtual uint32_t Delete(uint32_t handle) = 0;

  // Lists with a default record (filter sites, ad sites); null for the others.
  virtual std::unique_ptr<CTzObject> GetDefault() const { return nullptr; }
  virtual std::unique_ptr<CTzObject> SetDefault(const CTzObject& /*received*/) { return nullptr; }
  // The schedule: starts the stored item with the received object id now and returns a
  // copy of it; null for an unknown handle and for every other list.
  virtual std::unique_ptr<CTzObject> RunNow(const CTzObject& /*received*/) { return nullptr; }
};
