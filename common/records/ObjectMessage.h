#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/records/TzObject.h"

// The payloads that carry records over the message protocols.
//
// An object message is the header text "<code> <handle> <mark> <class> " (each field
// followed by one blank), the header's zero byte, then the record's serialized bytes. The
// handle is the sender's handle of the record, the mark '+' or '-'. A deletion notice is
// the text "<code> <handle> - <class> " with its zero byte and no record bytes.
//
// Only the bytes before the payload's first zero byte are the header: the record bytes may
// hold anything, a class name included, and are never searched.
class CObjectMessage {
 public:
  // The object message for `record`, with the record's own object id as the handle.
  static std::string Build(int code, const CTzObject& record, char mark = '+');
  // The deletion notice, zero byte included.
  static std::string BuildDeletion(int code, uint32_t handle, std::string_view className);

  // The header: the payload up to its first zero byte (all of it when it has none).
  static std::string_view Header(std::string_view payload);

  // Finds `className`, as a whole blank-separated word followed by a blank, in the header.
  // On success gives the handle (the number after the header's first blank when that blank
  // comes before the class name, else 0) and the record bytes (everything after the
  // header's zero byte). The mark is not checked.
  static bool Locate(std::string_view payload, std::string_view className, uint32_t* handle,
                     std::string_view* body);

  // Reads a record of the expected class from an object message: null when the header does
  // not name that class or the bytes do not hold such a record. The record's object id is
  // the header's handle. The caller owns the record.
  template <class Record>
  static std::unique_ptr<Record> Receive(std::string_view payload) {
    auto record = std::make_unique<Record>();
    if (!ReadInto(*record, payload)) return nullptr;
    return record;
  }

 private:
  static bool ReadInto(CTzObject& record, std::string_view payload);
};
