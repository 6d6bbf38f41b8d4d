#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/archive/Archive.h"

class CTzObject;

// Makes an empty record of one class; see TZ_DECLARE_RECORD.
using TzObjectFactory = std::unique_ptr<CTzObject> (*)();

// Base of every record that crosses a process boundary or lives in a data file.
//
// A record's bytes are the base part (32-bit version 1, 32-bit object id) followed by the
// derived class's own 32-bit version and fields. Each derived Serialize calls
// CTzObject::Serialize first, then writes its version before its fields, and when loading
// reads only the fields that the stored version had, leaving newer ones at their
// constructor values.
//
// Record classes put TZ_DECLARE_RECORD(Class) in their body (it gives the class name, the
// copy-by-serializing copy and assignment, and a factory) and TZ_IMPLEMENT_RECORD(Class) in
// the .cpp that holds their Serialize, which registers the class for CreateObject.
class CTzObject {
 public:
  CTzObject() = default;
  virtual ~CTzObject() = default;

  // The engine's handle of its stored record; 0 in a record the engine does not know yet.
  uint32_t GetObjectId() const { return m_objectId; }
  void SetObjectId(uint32_t objectId) { m_objectId = objectId; }

  // The class name that object messages carry.
  virtual const char* GetClassName() const { return "CTzObject"; }

  // Writes or reads the record. The base part reads its version without checking it.
  virtual void Serialize(tz::Archive& ar);

  // Makes this record a copy of `source`, which must be of the same class (else
  // std::invalid_argument), by writing it into memory and reading this record back: every
  // serialized field is copied, the object id included.
  void Assign(const CTzObject& source);

  // The record's bytes, as written into a memory archive.
  std::string ToBytes() const;
  // Reads the record from `bytes`; bytes after the record are left alone (a newer writer
  // may add fields). Throws tz::ArchiveError when the bytes end early or make no sense.
  void FromBytes(std::string_view bytes);
  // Reads the record from an object message body and takes its id from the message
  // header, since the id inside the bytes is whatever the sender's copy held.
  void FromMessage(std::string_view body, uint32_t headerId);

  // Creation by class name. RegisterClass returns false (and keeps the first) when the
  // name is registered already; CreateObject returns null for an unknown name.
  static bool RegisterClass(std::string_view className, TzObjectFactory factory);
  static std::unique_ptr<CTzObject> CreateObject(std::string_view className);

 protected:
  // Derived classes copy through Assign (TZ_DECLARE_RECORD); these copy the id only.
  CTzObject(const CTzObject&) = default;
  CTzObject& operator=(const CTzObject&) = default;

 private:
  uint32_t m_objectId = 0;
};

// In the body of every record class (leaves the access at public). The class needs a
// default constructor.
#define TZ_DECLARE_RECORD(Class)                     \
 public:                                             \
  Class(const Class& other) : Class() {              \
    Assign(other);                                   \
  }                                                  \
  Class& operator=(const Class& other) {             \
    if (this != &other) Assign(other);               \
    return *this;                                    \
  }                                                  \
  const char* GetClassName() const override {        \
    return #Class;                                   \
  }                                                  \
  static std::unique_ptr<CTzObject> CreateRecord() { \
    return std::make_unique<Class>();                \
  }

// In the .cpp of every record class, at namespace scope. That file holds the class's
// Serialize, so the linker keeps it (and this registration) wherever the class is used.
#define TZ_IMPLEMENT_RECORD(Class)                               \
  [[maybe_unused]] static const bool tzRecordRegistered##Class = \
      CTzObject::RegisterClass(#Class, &Class::CreateRecord)

// Lists in data files: the list's 32-bit version, the 32-bit record count, then each
// record's bytes with no class tag.
void WriteListHeader(tz::Archive& ar, uint32_t version, size_t count);
// Reads the version and the count; the count is checked against the bytes left (a record
// takes at least the 8 bytes of its base part), so a bad count never allocates.
uint32_t ReadListHeader(tz::Archive& ar, uint32_t* version = nullptr);

namespace tz_detail {
// Storing Serialize only reads the record, so a const record may be written.
template <class E>
CTzObject& RecordOf(const E& element) {
  if constexpr (std::is_base_of_v<CTzObject, E>) {
    return const_cast<CTzObject&>(static_cast<const CTzObject&>(element));
  } else {
    return const_cast<CTzObject&>(static_cast<const CTzObject&>(*element));  // pointers, smart pointers
  }
}
}  // namespace tz_detail

// `records` is any range of records, pointers to them or smart pointers.
template <class Range>
void WriteRecordList(tz::Archive& ar, uint32_t version, const Range& records) {
  WriteListHeader(ar, version, static_cast<size_t>(std::size(records)));
  for (const auto& element : records) tz_detail::RecordOf(element).Serialize(ar);
}

// Reads a list written by WriteRecordList; the stored version goes to `version`.
template <class Record>
std::vector<std::unique_ptr<Record>> ReadRecordList(tz::Archive& ar, uint32_t* version = nullptr) {
  const uint32_t count = ReadListHeader(ar, version);
  std::vector<std::unique_ptr<Record>> records;
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<Record>();
    record->Serialize(ar);
    records.push_back(std::move(record));
  }
  return records;
}
