#pragma once

#include "engine/control/dialer/ControlDialerScope.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/records/DodEntry.h"
#include "engine/control/dialer/DialSettingsAccess.h"
#include "platform/thread/CriticalSection.h"

class CRasDialerThread;
class CSnmpMib;

// What a connection to the Internet is for, as far as dialing goes: a scheduled fetch (it
// carries the maximum-depth private field), a prefetch (the depth field alone), any other
// browser request, or no request at all (a name lookup).
enum class DialRequestKind { kNoRequest, kUser, kPrefetch, kScheduled };

// Dial on demand and the link-up test, for the application object to hold and forward to.
// It dials the configured entry through the dialer thread when a request needs the Internet
// and the link is down, hangs up the engine's own connection when asked, and tells whether
// the Internet is reachable: through the dialer's connection or a default route.
//
// The dialer thread and the SNMP reader belong to the application object, which hands them
// in once they exist and takes them away (null) before it deletes them. The setters and the
// configuration requests run on the engine thread; the rest on any thread.
class CDialOnDemand {
 public:
  // `snmpLock` is the application's lock around every use of the SNMP reader.
  CDialOnDemand(CDialSettingsAccess& settings, tz::CriticalSection& snmpLock);
  CDialOnDemand(const CDialOnDemand&) = delete;
  CDialOnDemand& operator=(const CDialOnDemand&) = delete;

  void SetDialerThread(CRasDialerThread* thread) { m_dialerThread = thread; }
  CRasDialerThread* GetDialerThread() const { return m_dialerThread.load(); }
  // Takes the SNMP lock while it changes the reader.
  void SetSnmpMib(CSnmpMib* mib);

  // 1 go on, 0 fail. 0 without a dialer thread; 1 when AutoDial is 0; otherwise the result
  // of a dial request that waits for its end. The host and port are not used.
  int32_t DialIfNeeded(const std::string& host, int32_t port);
  // The link-up test: the dialer's own or any dial-up connection is connected, or else the
  // route table (at most five seconds old) has a default route.
  int32_t IsInternetConnected();
  // 1 when AutoDial is 0, or the dialer thread's dialer has the dial-up service.
  int32_t IsDialerReady();
  // 1 when AutoDial is 0, else IsInternetConnected.
  int32_t IsLinkUpForAutoDial();
  // Asks the dialer thread to hang up the engine's own connection and waits until it has
  // (when the client list removes its last client, for one).
  void RequestHangUp();
  // Traffic with an origin server or upstream proxy: restarts the idle time (AutoDial 1).
  void StampDialActivity();

  // Whether a connection to the Internet may dial before it connects: a scheduled fetch
  // always; a prefetch never; a browser request unless DialSchedulerOnly is set or the link
  // is up; without a request, unless the link is up. A connection that may dial then calls
  // DialIfNeeded and fails with "not connected" (10057) when that returns 0.
  bool MayDial(DialRequestKind kind);
  // Whether a dial can happen at all (AutoDial is on): without it a connection need not ask
  // MayDial, whose link-up test reads the route table under the SNMP lock.
  bool IsAutoDialOn() const { return m_settings.GetAutoDial() != 0; }

  // Store one text in memory and the registry, then give the dialer the whole entry with
  // DialTries - 1 redials; the call-back number also goes to the dialer as such.
  void SetDialEntryName(const std::string& text);
  void SetDialUserId(const std::string& text);
  void SetDialPassword(const std::string& text);
  void SetDialDomain(const std::string& text);
  void SetDialCallbackNumber(const std::string& text);

  // The DialOnDemand values were loaded: the dialer thread takes the idle seconds, the
  // dialer the entry, its call-back number and `redials`.
  void ApplyDialSettings(const CDodEntry& entry, int32_t idleDisconnectSeconds, int32_t redials);

  // Configuration request 14: one record per phone-book entry with the credentials the
  // phone book stores for it (each sent as reply 22). Passwords are never sent: empty.
  std::vector<CDodEntry> ListPhoneBook();
  // Request 15: the engine's current dial entry (reply 24), its password empty.
  CDodEntry GetCurrentDialEntry() const;
  // Request 16: the five setters in the order name, user, password, domain, call-back
  // number; returns the entry now stored, as request 15 does (reply 24). An empty password
  // means "unchanged" while the entry stays the same; another entry given without one takes
  // the phone book's stored credentials for it (for the password, and for whatever else was
  // left empty), never the previous entry's password.
  CDodEntry SetCurrentDialEntry(const CDodEntry& entry);

 private:
  void GiveEntryToDialer();
  int32_t Redials() const;

  CDialSettingsAccess& m_settings;
  tz::CriticalSection& m_snmpLock;
  std::atomic<CRasDialerThread*> m_dialerThread{nullptr};
  std::atomic<CSnmpMib*> m_snmpMib{nullptr};
};
