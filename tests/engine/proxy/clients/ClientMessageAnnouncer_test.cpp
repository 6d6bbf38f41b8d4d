/*
 * Joins a real client list to the announcer that turns its changes into protocol messages, and
 * queues each code with its payload. Two starts from one address and a removal must give codes 7,
 * 9 and 8 in that order, and the first payload must read back as the client it described.
 */
#include "engine/proxy/clients/ClientMessageAnnouncer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/records/ObjectMessage.h"
#include "common/records/RecordHandles.h"
#include "engine/proxy/clients/ClientConnectionList.h"
#include "tests/engine/proxy/dns/DnsTestSupport.h"
#include "tests/support/FakeClientSocket.h"

namespace {

using PeerSocket = testsupport::FakeClientSocket;

TEST(ClientMessageAnnouncerTest, ListChangesBecomeTheProtocolsObjectMessages) {
  FakeClock clock;
  std::mutex lock;
  std::vector<std::pair<int, std::string>> queued;
  CClientMessageAnnouncer announcer([&](int code, std::string payload) {
    std::lock_guard<std::mutex> hold(lock);
    queued.emplace_back(code, std::move(payload));
  });
  CRecordHandles handles;
  CClientConnectionList list(handles, &announcer);
  PeerSocket first("192.0.2.20");
  PeerSocket second("192.0.2.20");
  list.RequestStarted(first);
  list.RequestStarted(second);
  list.RemoveClient("192.0.2.20");

  // Declared after the list, so the lock is released before the list is destroyed.
  std::lock_guard<std::mutex> hold(lock);
  ASSERT_EQ(queued.size(), 3u);
  const std::string handle = "1";  // the first handle of a fresh counter
  EXPECT_EQ(queued[0].first, 7);
  EXPECT_EQ(CObjectMessage::Header(queued[0].second), "7 " + handle + " + CClientConnection ");
  EXPECT_EQ(queued[1].first, 9);
  EXPECT_EQ(CObjectMessage::Header(queued[1].second), "9 " + handle + " + CClientConnection ");
  EXPECT_EQ(queued[2].first, 8);
  // A removal carries a minus sign where additions and changes carry a plus.
  EXPECT_EQ(CObjectMessage::Header(queued[2].second), "8 " + handle + " - CClientConnection ");

  auto added = CObjectMessage::Receive<CClientConnection>(queued[0].second);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->m_clientName, "192.0.2.20");
  // Equal to the handle, so the mark was set before the payload was made.
  EXPECT_EQ(added->m_announced, 1u);
  EXPECT_EQ(added->m_created, FakeClock::kStartTime);
}

}  // namespace
