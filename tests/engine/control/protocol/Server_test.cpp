// The configuration server in the engine: admission, its end at shut-down, and what the
// engine sends on its own (the live views, message boxes, the tray toggles, the wake-up of a
// local manager), with the dial entry and statistics requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/net/ConfigClientSocket.h"
#include "common/records/DodEntry.h"
#include "common/records/Performance.h"
#include "engine/control/config/ConfigAdmission.h"
#include "engine/control/config/ConfigProtocol.h"
#include "engine/proxy/records/Filter.h"
#include "tests/engine/control/protocol/ProtocolTestSupport.h"

namespace {

using protocoltest::HandleOf;
using protocoltest::IPMaskBytes;
using protocoltest::kQuietMs;
using protocoltest::ObjectMessage;
using protocoltest::ProtocolTest;
using protocoltest::RawManager;
using protocoltest::Split;
using protocoltest::Text;

// Connection attempts that the kernel refuses (nothing listens).
bool ConnectRefused(unsigned port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback a blocking connect gets its verdict at once: a listening socket completes the
  // handshake before its owner calls accept, so zero means that a listener is there, and any
  // failure counts as refused.
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0;
  ::close(fd);
  return refused;
}

class ServerTest : public ProtocolTest {
 protected:
  // Only 127.0.0.1 counts as this computer, so that 127.0.0.2 can play another machine.
  void TreatOtherLoopbackAddressesAsRemote() {
    // Replaces the engine's own test for a local peer. The tests that need it call this before
    // they start the engine.
    TestEngine::LocalPeerTest() = [](const std::string& dotted) { return dotted == "127.0.0.1"; };
  }
};

TEST_F(ServerTest, AnotherMachineIsRefusedUnlessRemoteConfigurationIsAllowedAndTheIPMasksAdmitIt) {
  TreatOtherLoopbackAddressesAsRemote();
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  {
    RawManager remote(m_port, "127.0.0.2");
    EXPECT_TRUE(remote.WaitForEnd()) << "a remote manager was admitted with AllowRemoteConfig 0";
    EXPECT_TRUE(remote.Read(1, 0).empty());
  }
  auto local = LoggedIn();
  // A value in a write begins with a digit for its kind, 1 for a number and 0 for a text. So "11"
  // is the number 1, and the read in the next line puts the same digit before the name.
  local->SendText("35 AllowRemoteConfig 11");
  local->SendText("34 1AllowRemoteConfig");
  // A write has no answer of its own. The read follows it on the same connection, so its reply
  // shows that the setting is in force.
  ASSERT_EQ(local->Read(1), std::vector<std::string>{Text("6 1 + AllowRemoteConfig 1")});
  {
    // Allowed now, but outside the IP masks (the private ranges of a new engine).
    RawManager remote(m_port, "127.0.0.2");
    EXPECT_TRUE(remote.WaitForEnd()) << "the IP masks were not asked";
  }
  local->SendPayload(ObjectMessage(45, 0, '+', "CIPMask", IPMaskBytes(0, "127.0.0.2", "127.0.0.2")));
  ASSERT_EQ(local->Read(1).size(), 1u);
  RawManager remote(m_port, "127.0.0.2");
  EXPECT_EQ(remote.Login("", ""), Text(LoginReply(1)));
  EXPECT_FALSE(remote.Ended());
}

TEST_F(ServerTest, PeersOnTheNetworkLeaveSlotsToThisComputerAndOneAddressHoldsFewOfTheirs) {
  using Admission = CConfigAdmission;
  TreatOtherLoopbackAddressesAsRemote();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AllowRemoteConfig", 1));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  CConfigListenSocket& server = *App().Managers().Protocol()->Server();
  std::vector<std::unique_ptr<RawManager>> peers;
  peers.push_back(LoggedIn());
  peers.back()->SendPayload(ObjectMessage(45, 0, '+', "CIPMask", IPMaskBytes(0, "127.0.0.2", "127.0.0.254")));
  ASSERT_EQ(peers.back()->Read(1).size(), 1u);
  // One peer at a time: the engine accepts on this thread, and the listen queue is short.
  // Each logs in, so that it keeps its slot (one that does not gives way to a newcomer).
  const auto admitted = [&](const char* source) {
    // A peer that is not admitted is destroyed with the lambda, which closes its connection. An
    // admitted one must be kept in `peers`, or its slot would be given back at once.
    auto peer = std::make_unique<RawManager>(m_port, source);
    const bool in = peer->Login("", "") == Text(LoginReply(1));
    if (in) peers.push_back(std::move(peer));
    return in;
  };
  const auto refused = [&](const char* source) {
    RawManager peer(m_port, source);
    return peer.WaitForEnd();
  };
  const auto address = [](int n) { return "127.0.0." + std::to_string(n); };

  // One address holds at most four.
  for (size_t i = 0; i < Admission::kMaxManagersPerRemoteAddress; ++i)
    ASSERT_TRUE(admitted("127.0.0.2")) << i;
  EXPECT_TRUE(refused("127.0.0.2"));
  // The network fills its share from other addresses; then no further address gets in.
  const size_t remoteSlots = Admission::kMaxManagers - Admission::kLocalOnlySlots;
  for (size_t remote = Admission::kMaxManagersPerRemoteAddress, n = 3; remote < remoteSlots; ++n) {
    for (size_t i = 0; i < Admission::kMaxManagersPerRemoteAddress && remote < remoteSlots; ++i, ++remote) {
      ASSERT_TRUE(admitted(address(static_cast<int>(n)).c_str())) << remote;
    }
  }
  // This address holds no peer yet, so it is the share of the network that refuses it and not the
  // limit for one address.
  EXPECT_TRUE(refused("127.0.0.200"));
  // This computer still has its slots, up to the whole bound.
  while (server.ClientCount() < Admission::kMaxManagers)
    ASSERT_TRUE(admitted(nullptr)) << server.ClientCount();
  EXPECT_TRUE(refused(nullptr));
  EXPECT_TRUE(refused("127.0.0.201"));
  // A slot that is given back is free again, and whoever comes first may take it.
  peers.back().reset();
  // The server learns of the closed connection only when its events run, and Pump runs them.
  // Without the wait the bound would still be full.
  ASSERT_TRUE(protocoltest::Pump([&] { return server.ClientCount() < Admission::kMaxManagers; }, 10000));
  // The freed slot belonged to a peer of this computer, so the total has room again, but the
  // number of remote peers has not changed.
  EXPECT_TRUE(refused("127.0.0.202")) << "the network has its share already";
  EXPECT_TRUE(admitted(nullptr));
  // Those that stayed are served.
  peers.front()->SendText("34 1AllowRemoteConfig");
  EXPECT_EQ(peers.front()->Read(1), std::vector<std::string>{Text("6 1 + AllowRemoteConfig 1")});
  EXPECT_EQ(peers[1]->Login("", ""), Text(LoginReply(1)));
}

TEST_F(ServerTest, AtTheBoundTheOldestPeerThatHasNotLoggedInGivesWayToTheNewcomer) {
  TreatOtherLoopbackAddressesAsRemote();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AllowRemoteConfig", 1));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  CConfigListenSocket& server = *App().Managers().Protocol()->Server();
  auto admin = LoggedIn();
  admin->SendPayload(ObjectMessage(45, 0, '+', "CIPMask", IPMaskBytes(0, "127.0.0.2", "127.0.0.254")));
  ASSERT_EQ(admin->Read(1).size(), 1u);
  // Peers that only connect, one at a time: four from one address of the network, then this
  // computer's up to the bound.
  std::vector<std::unique_ptr<RawManager>> idle;
  const auto connect = [&](const char* source) {
    const size_t before = server.ClientCount();
    idle.push_back(std::make_unique<RawManager>(m_port, source));
    // These peers send nothing, so admission shows only in a higher client count. That works below
    // the bound alone, since a newcomer that replaces another leaves the count as it was.
    return protocoltest::Pump([&] { return server.ClientCount() > before || idle.back()->Ended(); }, 10000) &&
           !idle.back()->Ended();
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(connect("127.0.0.2")) << i;
  while (server.ClientCount() < CConfigAdmission::kMaxManagers) ASSERT_TRUE(connect(nullptr));
  // Each newcomer below takes the place of the oldest that it may take; the one expected to
  // go is named by its index in `idle`, and every other one stays.
  const auto expectOnlyGone = [&](std::set<size_t> gone) {
    // The expected ends are awaited first, which lets the engine run, and only then are the others
    // looked at. Ended peers stay in `idle`, so each call lists the earlier ones too.
    for (size_t i = 0; i < idle.size(); ++i) {
      if (gone.count(i) == 0) continue;
      EXPECT_TRUE(idle[i]->WaitForEnd()) << "peer " << i << " kept its slot";
    }
    for (size_t i = 0; i < idle.size(); ++i) {
      if (gone.count(i) == 0) {
        EXPECT_FALSE(idle[i]->Ended()) << "peer " << i << " went";
      }
    }
    EXPECT_FALSE(admin->Ended());
  };
  // The network's oldest, for another peer of its address and then of another address.
  RawManager second(m_port, "127.0.0.2");
  EXPECT_EQ(second.Login("", ""), Text(LoginReply(1)));
  expectOnlyGone({0});
  RawManager third(m_port, "127.0.0.3");
  // This address has no peer of its own, so the slot comes from the oldest idle peer of the whole
  // network, which is now 1.
  EXPECT_EQ(third.Login("", ""), Text(LoginReply(1)));
  expectOnlyGone({0, 1});
  // Once the network's remaining peers have logged in, a peer of the network finds none that
  // it may push out: this computer's slots are not its to take.
  EXPECT_EQ(idle[2]->Login("", ""), Text(LoginReply(1)));
  EXPECT_EQ(idle[3]->Login("", ""), Text(LoginReply(1)));
  {
    RawManager refused(m_port, "127.0.0.4");
    EXPECT_TRUE(refused.WaitForEnd());
  }
  expectOnlyGone({0, 1});
  // A manager of this computer takes the slot of this computer's oldest idle peer.
  auto manager = LoggedIn();
  // The administrator connected earlier than peer 4, but it has logged in and so keeps its slot.
  expectOnlyGone({0, 1, 4});
  manager->SendText("34 1AllowRemoteConfig");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + AllowRemoteConfig 1")});
  EXPECT_EQ(server.ClientCount(), CConfigAdmission::kMaxManagers);
}

TEST_F(ServerTest, APeerThatHasNotLoggedInWhenItsGraceEndsIsClosedAndALoggedInManagerStays) {
  ASSERT_NO_FATAL_FAILURE(SetLogin("admin", "abc"));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  // Set after the start, because the protocol object belongs to the running engine, and before the
  // first manager connects, so that the short grace covers all connections below.
  App().Managers().Protocol()->SetLoginGrace(std::chrono::milliseconds(2000));
  auto manager = LoggedIn("admin", protocoltest::kAbcHex);
  struct Case {
    const char* what;
    std::function<void(RawManager&)> send;  // what the peer sends at once
    bool trickles;                          // then a byte of a long login every 100 ms
  };
  const Case cases[] = {
      {"a peer that says nothing", [](RawManager&) {}, false},
      {"a peer that sends its login a byte at a time", [](RawManager&) {}, true},
      {"a peer whose login is refused", [](RawManager& peer) { peer.Login("admin", "00"); }, false},
      {"a manager that loses its login to a wrong pair",
       [](RawManager& peer) {
         // This peer does log in at first. The second login, with a wrong pair, takes that state
         // away, so it is closed like one that never had it.
         EXPECT_EQ(peer.Login("admin", protocoltest::kAbcHex), Text(LoginReply(1)));
         peer.Login("admin", "00");
       },
       false},
  };
  // With more than 300 bytes at one every 100 ms, the message would take over 30 seconds. The
  // grace of 2 seconds ends long before that, so bytes that keep arriving must not prolong it.
  const std::string trickle = protocoltest::Frame(Text("42 " + std::string(300, 'a')));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawManager peer(m_port);
    c.send(peer);
    for (size_t sent = 0; c.trickles && sent < trickle.size() && !peer.Ended(); ++sent) {
      if (!peer.TrySendBytes(trickle.substr(sent, 1))) break;
      peer.ReadFor(100);
    }
    EXPECT_TRUE(peer.WaitForEnd()) << "the peer kept its slot";
  }
  // Connected before them all, its grace is long over.
  manager->SendText("34 1AllowRemoteConfig");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("6 1 + AllowRemoteConfig 0")});
}

TEST_F(ServerTest, ShutDownClosesEveryManagerAndTheConfigurationPort) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  RawManager stranger(m_port);
  ASSERT_EQ(App().ShutDown(), 1);
  // The protocol object is gone from here on. The two calls at the end have to cope with that and
  // return 0, the number of managers reached.
  EXPECT_EQ(App().Managers().Protocol(), nullptr);
  EXPECT_TRUE(manager->WaitForEnd());
  EXPECT_TRUE(stranger.WaitForEnd());
  EXPECT_TRUE(ConnectRefused(m_port));
  // Nothing is left to announce to.
  CFilter record;
  EXPECT_EQ(App().Managers().SendMessageBoxToManagers("gone", 16), 0);
  EXPECT_EQ(App().Managers().BroadcastRequestStarted(record), 0);
}

TEST_F(ServerTest, ANonListeningConfigurationPortIsReportedAndTheEngineGoesOn) {
  // Another server holds the port.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port in the address is still 0, so the kernel picks a free one, and getsockname reads it
  // back. Bound to all local addresses, the socket keeps that port from the engine.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const unsigned taken = ntohs(address.sin_port);
  ASSERT_NO_FATAL_FAILURE(SetDword(kOrrerySetupSection, "Port", taken));
  std::vector<std::string> boxes;
  tz::SetMessageBoxHandler([&boxes](const std::string& text, const std::string&, unsigned type) {
    EXPECT_EQ(type & 0xF0u, static_cast<unsigned>(tz::kMbIconStop));
    boxes.push_back(text);
    return static_cast<int>(tz::kIdOk);
  });
  TestEngine::ProxyParts() = &CEngineProxyPart::Create;
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  EXPECT_EQ(App().Managers().Port(), 0u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0].rfind("Unable to open configuration listen socket on port " + std::to_string(taken) + ".", 0),
      0u)
      << boxes[0];
  EXPECT_FALSE(Inspect(App()).IsStopped());
  EXPECT_NE(App().Sites(), nullptr);
  ::close(holder);
}

TEST_F(ServerTest, LiveViewsReachOnlyTheirSubscribersFromAnyThreadUntilTheyEndTheSubscription) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto subscriber = LoggedIn();
  auto bystander = LoggedIn();
  subscriber->SendText("1");
  subscriber->SendText("3");
  // No request in progress and no client yet: the subscriptions answer nothing.
  EXPECT_TRUE(subscriber->ReadFor(kQuietMs).empty());

  // A filter record can stand in for a request or a client, as the class name, the id and the
  // bytes in each notice come from the record given.
  CFilter record;
  record.SetObjectId(77);
  record.m_pattern = "stand-in";
  const std::string body = record.ToBytes();
  // The broadcasts run while this thread waits in join and handles no events, so each has to
  // return without its help. The result of 1 counts the subscriber and leaves out the bystander.
  std::thread connectionThread([&record] {
    EXPECT_EQ(TestEngine::App().Managers().BroadcastRequestStarted(record), 1);
    EXPECT_EQ(TestEngine::App().Managers().BroadcastRequestChanged(record), 1);
    EXPECT_EQ(TestEngine::App().Managers().BroadcastRequestEnded(record), 1);
    EXPECT_EQ(TestEngine::App().Managers().BroadcastClientAdded(record), 1);
    EXPECT_EQ(TestEngine::App().Managers().BroadcastClientChanged(record), 1);
    EXPECT_EQ(TestEngine::App().Managers().BroadcastClientRemoved(record), 1);
  });
  connectionThread.join();
  // In the order of the calls, a request that starts, changes and ends has the codes 1, 3 and 2,
  // and a client 7, 9 and 8. The NUL before the record is added as a character, because a literal
  // turned into a string would be cut off there.
  const std::vector<std::string> expected = {
      std::string("1 77 + CFilter ") + '\0' + body, std::string("3 77 + CFilter ") + '\0' + body,
      std::string("2 77 - CFilter ") + '\0' + body, std::string("7 77 + CFilter ") + '\0' + body,
      std::string("9 77 + CFilter ") + '\0' + body, std::string("8 77 - CFilter ") + '\0' + body,
  };
  EXPECT_EQ(subscriber->Read(expected.size()), expected);
  EXPECT_TRUE(bystander->ReadFor(0).empty());

  subscriber->SendText("2");
  // Ending a subscription has no answer. The reply to this read shows that the engine has handled
  // it before the next broadcast.
  subscriber->SendText("34 1Port");
  ASSERT_EQ(subscriber->Read(1).size(), 1u);
  EXPECT_EQ(App().Managers().BroadcastRequestStarted(record), 0);
  EXPECT_EQ(App().Managers().BroadcastClientAdded(record), 1) << "the client list is still subscribed";
  subscriber->SendText("4");
  subscriber->SendText("34 1Port");
  // The notice of the client added above has not been read yet, so it is due here together with
  // the reply.
  ASSERT_EQ(subscriber->Read(2).size(), 2u);
  EXPECT_EQ(App().Managers().BroadcastClientAdded(record), 0);
  EXPECT_TRUE(subscriber->ReadFor(kQuietMs).empty());

  // A manager that leaves while subscribed takes its subscriptions with it: the proxy road
  // stops building notices for nobody.
  subscriber->SendText("1");
  subscriber->SendText("3");
  ASSERT_TRUE(testsupport::PumpUntil(
      [] { return CConfigClientSocket::AnyWantsRequests() && CConfigClientSocket::AnyWantsClientList(); }));
  subscriber.reset();
  // The two static functions ask about any client socket at all. They turn false only after the
  // server has handled the closed connection, hence the wait.
  EXPECT_TRUE(testsupport::PumpUntil(
      [] { return !CConfigClientSocket::AnyWantsRequests() && !CConfigClientSocket::AnyWantsClientList(); }));
}

TEST_F(ServerTest, MessageBoxesAndTrayTogglesReachEveryLoggedInManagerOnly) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto first = LoggedIn();
  auto second = LoggedIn();
  RawManager stranger(m_port);

  EXPECT_EQ(App().Managers().SendMessageBoxToManagers("Unable to open listen socket", 16), 2);
  // All three switches are on at the start, so the first command turns each of them off and the
  // notices carry 0.
  Window().ExecuteCommand(kCmdFiltering);
  Window().ExecuteCommand(kCmdPrefetch);
  Window().ExecuteCommand(kCmdSievemark);
  const std::vector<std::string> expected = {
      Text("58 16 + Unable to open listen socket"), Text("6 1 + EnableFiltering 0"),
      Text("11 1 + PrefetchEnabled 0"), Text("33 1 + EnableSievemark 0")};
  EXPECT_EQ(first->Read(expected.size()), expected);
  EXPECT_EQ(second->Read(expected.size()), expected);
  EXPECT_TRUE(stranger.ReadFor(kQuietMs).empty());

  Window().ExecuteCommand(kCmdFiltering);
  EXPECT_EQ(first->Read(1), std::vector<std::string>{Text("6 1 + EnableFiltering 1")});
}

TEST_F(ServerTest, TheTraysStartManagerWakesTheFirstLocalLoggedInManagerInsteadOfStartingOne) {
  TreatOtherLoopbackAddressesAsRemote();
  ASSERT_NO_FATAL_FAILURE(SetDword(kSetupSection, "AllowRemoteConfig", 1));
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  const std::string marker = m_dir + "/started";
  const std::string program = m_dir + "/manager";
  {
    std::ofstream script(program);
    // The script only creates the empty marker file, which makes a start visible to the test. The
    // stream closes with the block, before the program can be run.
    script << "#!/bin/sh\n: > '" << marker << "'\n";
  }
  ::chmod(program.c_str(), 0755);
  Inspect(App()).Tray().SetManagerProgram(program);

  auto local = LoggedIn();
  local->SendPayload(ObjectMessage(45, 0, '+', "CIPMask", IPMaskBytes(0, "127.0.0.2", "127.0.0.2")));
  ASSERT_EQ(local->Read(1).size(), 1u);
  // Three peers that must not be woken: this one has logged in but is remote, the next is local
  // but has not logged in, and the last qualifies but came after `local`.
  RawManager remote(m_port, "127.0.0.2");
  ASSERT_EQ(remote.Login("", ""), Text(LoginReply(1)));
  RawManager localStranger(m_port);
  auto secondLocal = LoggedIn();

  EXPECT_TRUE(App().StartManager());
  EXPECT_EQ(local->Read(1), std::vector<std::string>{Text("49 1 +")});
  EXPECT_TRUE(secondLocal->ReadFor(kQuietMs).empty()) << "only the first local manager is woken";
  EXPECT_TRUE(remote.ReadFor(0).empty());
  EXPECT_TRUE(localStranger.ReadFor(0).empty());

  // Without a local manager that has logged in, the program starts.
  local.reset();
  secondLocal.reset();
  // The remote manager and the local stranger are the two that stay. Until the server has dropped
  // the others, StartManager could still find one of them to wake.
  ASSERT_TRUE(
      protocoltest::Pump([&] { return App().Managers().Protocol()->Server()->ClientCount() == 2; }, 10000));
  EXPECT_TRUE(App().StartManager());
  EXPECT_TRUE(protocoltest::Pump([&] { return std::filesystem::exists(marker); }, 10000));
  EXPECT_TRUE(remote.ReadFor(0).empty());
  EXPECT_TRUE(localStranger.ReadFor(0).empty());
}

TEST_F(ServerTest, DialEntriesTravelWithoutTheirPasswordsAndAnEmptyOneKeepsTheStoredOne) {
  {
    std::ofstream script(m_dir + "/machine/Ras.script");
    script << "[entry Office ISP]\nuser = jo\npassword = secret\ndomain = WORK\ncallback = 5551234\n"
           << "[entry Home]\nuser = me\npassword = pw2\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();

  manager->SendText("14");
  const std::vector<std::string> book = manager->Read(2);
  ASSERT_EQ(book.size(), 2u);
  std::vector<std::string> names;
  for (const std::string& message : book) {
    const protocoltest::Received parts = Split(message);
    EXPECT_EQ(parts.header.rfind("22 ", 0), 0u) << parts.header;
    EXPECT_NE(parts.header.find(" + CDodEntry "), std::string::npos) << parts.header;
    CDodEntry entry;
    entry.FromBytes(parts.body);
    EXPECT_EQ(entry.m_password, "") << entry.m_entryName;
    names.push_back(entry.m_entryName);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Office ISP", "Home"}));
  CDodEntry office;
  office.FromBytes(Split(book[0]).body);
  EXPECT_EQ(office.m_userName, "jo");
  EXPECT_EQ(office.m_domain, "WORK");

  CDodEntry chosen("Office ISP", "jo2", "new-secret", "WORK", "");
  // The reply shows the stored entry with the new user name but an empty password, so the password
  // is checked in the engine's settings instead.
  manager->SendPayload(ObjectMessage(16, 0, '+', "CDodEntry", chosen.ToBytes()));
  std::vector<std::string> reply = manager->Read(1);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(Split(reply[0]).header.rfind("24 ", 0), 0u);
  CDodEntry stored;
  stored.FromBytes(Split(reply[0]).body);
  EXPECT_EQ(stored.m_entryName, "Office ISP");
  EXPECT_EQ(stored.m_userName, "jo2");
  EXPECT_EQ(stored.m_password, "");
  EXPECT_EQ(App().Settings().Get(EngineText::kDialPassword), "new-secret");

  chosen.m_password.clear();
  // Passwords are left out of what a manager receives, so an entry that it sends back has an empty
  // one. Taken literally, that would erase the stored password.
  manager->SendPayload(ObjectMessage(16, 0, '+', "CDodEntry", chosen.ToBytes()));
  ASSERT_EQ(manager->Read(1).size(), 1u);
  EXPECT_EQ(App().Settings().Get(EngineText::kDialPassword), "new-secret");
  manager->SendText("15");
  reply = manager->Read(1);
  ASSERT_EQ(reply.size(), 1u);
  CDodEntry current;
  current.FromBytes(Split(reply[0]).body);
  EXPECT_EQ(current.m_entryName, "Office ISP");
  EXPECT_EQ(current.m_password, "");
  // A record of another class is not a dial entry.
  manager->SendPayload(ObjectMessage(16, 0, '+', "CIPMask", IPMaskBytes(0, "1.1.1.1", "1.1.1.1")));
  // The foreign record is not answered: the next message to arrive is the reply to this read, and
  // the name in it is still the one chosen before.
  manager->SendText("17 0Name");
  EXPECT_EQ(manager->Read(1), std::vector<std::string>{Text("21 1 + Name Office ISP")});
}

TEST_F(ServerTest, StatisticsAreSentToTheAskerAndResetOnRequest) {
  ASSERT_NO_FATAL_FAILURE(StartWithProxyPart());
  auto manager = LoggedIn();
  auto other = LoggedIn();
  App().Statistics().CountBytesSent(5000, false, false);
  manager->SendText("36");
  std::vector<std::string> reply = manager->Read(1);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(Split(reply[0]).header, "4 0 + CPerformance ");
  CPerformance record;
  record.FromBytes(Split(reply[0]).body);
  EXPECT_EQ(record.m_userBytesSent, 5000);
  EXPECT_TRUE(other->ReadFor(kQuietMs).empty());

  manager->SendText("37");
  // The reset has no answer, so the one message read here belongs to this second request, which
  // the engine handles after the reset.
  manager->SendText("36");
  reply = manager->Read(1);
  ASSERT_EQ(reply.size(), 1u);
  record.FromBytes(Split(reply[0]).body);
  EXPECT_EQ(record.m_userBytesSent, 0);
}

}  // namespace
