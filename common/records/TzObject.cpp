/*
 * Gives records their shared behaviour: copying, byte conversion, creation by class name and the
 * header of list files. Copying and byte conversion all run through the virtual Serialize, so a
 * field that a derived class leaves out there is lost in copies as well as in files. The class
 * registry is one process-wide map behind a mutex.
 */
#include "common/records/TzObject.h"

#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace {

constexpr uint32_t kTzObjectVersion = 1;
// The base part alone: version and id.
constexpr size_t kMinRecordBytes = 8;

struct ClassRegistry {
  std::mutex lock;
  std::map<std::string, TzObjectFactory, std::less<>> factories;
};

ClassRegistry& Registry() {
  // Built on first use, because the record classes register from static initializers in other
  // source files, whose order against this one is not fixed.
  static ClassRegistry registry;
  return registry;
}

}  // namespace

void CTzObject::Serialize(tz::Archive& ar) {
  ar.IoVersion(kTzObjectVersion);  // every version so far has the same base part
  ar.Io(m_objectId);
}

void CTzObject::Assign(const CTzObject& source) {
  if (typeid(*this) != typeid(source)) {
    throw std::invalid_argument(std::string("cannot assign a ") + source.GetClassName() + " to a " +
                                GetClassName());
  }
  if (this == &source) return;
  FromBytes(source.ToBytes());
}

std::string CTzObject::ToBytes() const {
  tz::Archive ar;
  // Serialize only reads the record while the archive stores.
  const_cast<CTzObject*>(this)->Serialize(ar);
  return ar.GetBytes();
}

void CTzObject::FromBytes(std::string_view bytes) {
  tz::Archive ar(bytes);
  Serialize(ar);
}

void CTzObject::FromMessage(std::string_view body, uint32_t headerId) {
  FromBytes(body);
  // Has to follow FromBytes, which overwrites m_objectId with the id in the body.
  m_objectId = headerId;
}

bool CTzObject::RegisterClass(std::string_view className, TzObjectFactory factory) {
  ClassRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.factories.emplace(std::string(className), factory).second;
}

std::unique_ptr<CTzObject> CTzObject::CreateObject(std::string_view className) {
  TzObjectFactory factory = nullptr;
  {
    ClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.factories.find(className);
    if (it == registry.factories.end()) return nullptr;
    factory = it->second;
  }
  // Called after the lock is released, so a constructor may itself use the registry without
  // deadlocking on the mutex.
  return factory();
}

void WriteListHeader(tz::Archive& ar, uint32_t version, size_t count) {
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw tz::ArchiveError(tz::ArchiveError::Kind::kMisuse, "list too long for a list file");
  }
  ar.WriteUInt32(version);
  ar.WriteUInt32(static_cast<uint32_t>(count));
}

uint32_t ReadListHeader(tz::Archive& ar, uint32_t* version) {
  const uint32_t storedVersion = ar.ReadUInt32();
  const uint32_t count = ar.ReadUInt32();
  // With 16 bytes left, a count of 2 passes and 3 throws, before the caller reserves room for the
  // records.
  if (count > ar.GetBytesLeft() / kMinRecordBytes) {
    throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData,
                           "list count " + std::to_string(count) + " exceeds the bytes left");
  }
  if (version) *version = storedVersion;
  return count;
}
