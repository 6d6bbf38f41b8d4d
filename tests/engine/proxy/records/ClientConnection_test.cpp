/*
 * Checks the byte form of a client record: a filled-in sample is compared with bytes built field
 * by field, read back, and then sent and received as an object message. Both tests start from
 * Sample(), so its values must agree with the literals they expect.
 */
#include "engine/proxy/records/ClientConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/records/ObjectMessage.h"
#include "tests/engine/proxy/records/FilterBytes.h"

namespace {

CClientConnection Sample() {
  CClientConnection client;
  client.SetObjectId(0x0102);
  client.m_peerAddress = "192.0.2.20";
  client.m_lastServer = "198.51.100.1";
  client.m_currentPage = "198.51.100.2";
  client.m_clientName = "192.0.2.20";
  client.m_lastSeen = 1000000600;
  client.m_created = 1000000000;
  client.m_announced = 0x0102;
  client.m_textOnly = 1;
  client.m_prefetchClient = 0;
  client.m_schedulerClient = 1;
  // Not zero, so the byte comparison would fail if this count were written.
  client.m_activeCount = 3;
  return client;
}

TEST(ClientConnectionTest, SerializedFormAndReadBack) {
  const CClientConnection client = Sample();
  Bytes expected;
  expected.Base(0x0102)
      .U32(1)
      .Text("192.0.2.20")
      .Text("198.51.100.1")
      .Text("198.51.100.2")
      .Text("192.0.2.20");
  expected.U32(1000000600).U32(1000000000).U32(0x0102).U32(1).U32(0).U32(1);
  EXPECT_EQ(client.ToBytes(), expected.Get());

  CClientConnection back;
  back.FromBytes(expected.Get());
  EXPECT_EQ(back.ToBytes(), expected.Get());
  EXPECT_EQ(back.m_activeCount, 0);  // the engine's own count does not travel
  // With one byte missing, the last four-byte number cannot be read whole.
  EXPECT_THROW(back.FromBytes(expected.Get().substr(0, expected.Get().size() - 1)), tz::ArchiveError);
}

TEST(ClientConnectionTest, TravelsAsAnObjectMessageOfItsClass) {
  const std::string payload = CObjectMessage::Build(8, Sample(), '-');
  // 258 is the sample's object id, 0x0102, in decimal.
  EXPECT_EQ(CObjectMessage::Header(payload), "8 258 - CClientConnection ");
  auto received = CObjectMessage::Receive<CClientConnection>(payload);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->m_clientName, "192.0.2.20");
}

}  // namespace
