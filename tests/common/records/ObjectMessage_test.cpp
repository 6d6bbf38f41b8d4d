/*
 * Checks messages that carry one record: a text header with a number, the record's id, a mark and
 * the class name, then a zero byte and the record's bytes. Build and BuildDeletion are compared
 * with literal strings. Receive gets hand-made payloads, so it is tested apart from Build.
 */
#include "common/records/ObjectMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/archive/Archive.h"

// Records of these tests: a text and a number after the base part.
class CNote : public CTzObject {
  TZ_DECLARE_RECORD(CNote)
  CNote() = default;
  void Serialize(tz::Archive& ar) override {
    CTzObject::Serialize(ar);
    if (ar.IsStoring()) {
      ar.WriteUInt32(1);
      ar.WriteString(m_text);
      ar.WriteInt32(m_number);
    } else {
      // The version is dropped, but reading it moves the archive on to the text.
      ar.ReadUInt32();
      m_text = ar.ReadString();
      m_number = ar.ReadInt32();
    }
  }
  std::string m_text;
  int32_t m_number = 0;
};
TZ_IMPLEMENT_RECORD(CNote);

// Adds no fields, so its bytes have the same layout as those of CNote and only the class name in
// the header tells them apart.
class CMemo : public CNote {
  TZ_DECLARE_RECORD(CMemo)
  CMemo() = default;
};
TZ_IMPLEMENT_RECORD(CMemo);

namespace {

CNote MakeNote(uint32_t id) {
  CNote note;
  note.SetObjectId(id);
  note.m_text = "CMemo inside the bytes";
  note.m_number = -5;
  return note;
}

TEST(ObjectMessage, BuildsTheHeaderItsZeroByteAndTheRecordBytes) {
  const CNote note = MakeNote(26);
  // The mark is '+' unless the caller names another.
  EXPECT_EQ(CObjectMessage::Build(26, note), std::string("26 26 + CNote ") + '\0' + note.ToBytes());
  // The first number is the argument and the second comes from the record, which 26 twice would
  // not show.
  EXPECT_EQ(CObjectMessage::Build(3, note, '-'), std::string("3 26 - CNote ") + '\0' + note.ToBytes());
  // 4000000000 does not fit a signed 32-bit number, so the id must be printed unsigned. Nothing
  // follows the zero byte.
  EXPECT_EQ(CObjectMessage::BuildDeletion(28, 4000000000u, "CSite"),
            std::string("28 4000000000 - CSite ") + '\0');
}

TEST(ObjectMessage, ReceiveTakesTheIdFromTheHeaderAndOnlyTheExpectedClass) {
  CNote sent = MakeNote(99);  // the id inside the bytes is the sender's copy's
  const std::string bytes = sent.ToBytes();
  struct Case {
    const char* what;
    std::string payload;
    bool found;
    uint32_t id;
  };
  // The name must match as a whole word with a blank after it, and only before the zero byte. At
  // the very start of the payload it still counts, but there is no id to take, so the id is 0.
  const Case cases[] = {
      {"object message", std::string("26 7 + CNote ") + '\0' + bytes, true, 7},
      {"largest handle", std::string("26 4294967295 + CNote ") + '\0' + bytes, true, 4294967295u},
      {"mark not checked", std::string("26 8 - CNote ") + '\0' + bytes, true, 8},
      {"no blank before the class", std::string("CNote ") + '\0' + bytes, true, 0},
      {"another class", std::string("26 7 + CMemo ") + '\0' + bytes, false, 0},
      {"name inside a longer one", std::string("26 7 + XCNote ") + '\0' + bytes, false, 0},
      {"name without its blank", std::string("26 7 + CNote") + '\0' + bytes, false, 0},
      {"name only in the record bytes", std::string("26 7 + CMemo ") + '\0' + "CNote " + bytes, false, 0},
      {"record cut short", std::string("26 7 + CNote ") + '\0' + bytes.substr(0, bytes.size() - 1), false, 0},
      {"no zero byte", std::string("26 7 + CNote "), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CNote> note = CObjectMessage::Receive<CNote>(c.payload);
    // An assertion, so that a wrong row ends the test before a null record is used.
    ASSERT_EQ(note != nullptr, c.found);
    if (!note) continue;
    EXPECT_EQ(note->GetObjectId(), c.id);
    EXPECT_EQ(note->m_text, sent.m_text);
    EXPECT_EQ(note->m_number, sent.m_number);
  }
}

}  // namespace
