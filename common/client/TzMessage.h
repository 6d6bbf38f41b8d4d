#pragma once

#include "common/client/ClientScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/records/ObjectMessage.h"

// One message received from an engine: the payload's text read as
// "<code> <id> <flag> <text>", and the payload's bytes, which object messages are read from.
//
// The text is the payload up to its first zero byte; nothing after it is read as text. The
// code and id are decimal numbers; the id is an object handle or a number whose meaning the
// code gives (a box style, a time), so it is kept unsigned as handles and times travel.
class CTzMessage {
 public:
  CTzMessage() = default;
  explicit CTzMessage(std::string_view payload);

  // The code that a message of this payload has, read as the constructor reads it.
  static int32_t CodeOf(std::string_view payload);

  int32_t GetCode() const { return m_code; }
  uint32_t GetId() const { return m_id; }
  // 1 when the id is followed by "+", 0 for "-" or nothing.
  int32_t GetOk() const { return m_ok; }
  const std::string& GetText() const { return m_text; }
  const std::string& GetName() const { return m_name; }
  const std::string& GetValue() const { return m_value; }
  const std::string& GetRaw() const { return m_raw; }

  // Name and value: the text before and after its first blank. A text without a blank
  // leaves both as they were.
  void SplitNameValue();
  // A value reply belongs to a value by its whole name: "PortX" is not "Port".
  bool NameIs(std::string_view name) const { return m_name == name; }

 private:
  int32_t m_code = 0;
  uint32_t m_id = 0;
  int32_t m_ok = 0;
  std::string m_text;
  std::string m_name;
  std::string m_value;
  std::string m_raw;
};

// The record of class `Record` that an object message carries, with the header's id as its
// object id; null when the header names another class or the bytes hold no such record. The
// caller owns the record.
template <class Record>
std::unique_ptr<Record> ParseObjectMessage(const CTzMessage& message) {
  return CObjectMessage::Receive<Record>(message.GetRaw());
}
