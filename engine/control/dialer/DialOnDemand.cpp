/*
 * Answers whether the engine has or may dial a connection, and keeps the dialer in step with the
 * stored dial settings. The answers combine the auto-dial setting, the dialer thread's connection
 * and the default route read through SNMP. Changes to the entry are stored in the settings first
 * and then read back and handed to the dialer, so they are kept even while there is no dialer.
 * Each method loads the dialer thread pointer into a local once, so that its null test and its use
 * concern the same pointer.
 */
#include "engine/control/dialer/DialOnDemand.h"

#include <memory>

#include "common/dialer/RasDialer.h"
#include "common/dialer/RasDialerThread.h"
#include "common/dialer/SnmpMib.h"

CDialOnDemand::CDialOnDemand(CDialSettingsAccess& settings, tz::CriticalSection& snmpLock)
    : m_settings(settings), m_snmpLock(snmpLock) {}

// Waits for the lock that IsInternetConnected holds during its route query, so once this returns
// no such query is still using the previous object.
void CDialOnDemand::SetSnmpMib(CSnmpMib* mib) {
  tz::CriticalSection::Lock lock(m_snmpLock);
  m_snmpMib = mib;
}

// The thread is tested before the setting: without a dialer thread the answer is 0 even with
// auto-dial off, whereas IsDialerReady answers 1 in that case. Host and port play no part.
int32_t CDialOnDemand::DialIfNeeded(const std::string& /*host*/, int32_t /*port*/) {
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread == nullptr) return 0;
  if (m_settings.GetAutoDial() == 0) return 1;
  return thread->RequestDial(true);
}

int32_t CDialOnDemand::IsInternetConnected() {
  if (CRasDialerThread* const thread = m_dialerThread.load()) {
    const std::shared_ptr<CRasDialer> dialer = thread->GetDialer();
    if (dialer != nullptr && dialer->IsConnected()) return 1;
  }
  // Reached when the dialer has no connection of its own; a default route, for instance over a
  // local network, then counts as connected. The row is only compared with null, and that happens
  // under the lock.
  tz::CriticalSection::Lock lock(m_snmpLock);
  CSnmpMib* const mib = m_snmpMib.load();
  return mib != nullptr && mib->GetDefaultRouteRow(true) != nullptr ? 1 : 0;
}

int32_t CDialOnDemand::IsDialerReady() {
  if (m_settings.GetAutoDial() == 0) return 1;
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread == nullptr) return 0;
  const std::shared_ptr<CRasDialer> dialer = thread->GetDialer();
  // The service is opened on first use, so asking is a use.
  return dialer != nullptr && dialer->EnsureRas() ? 1 : 0;
}

// With auto-dial off the link is reported as up without looking at it.
int32_t CDialOnDemand::IsLinkUpForAutoDial() {
  if (m_settings.GetAutoDial() == 0) return 1;
  return IsInternetConnected();
}

void CDialOnDemand::RequestHangUp() {
  if (CRasDialerThread* const thread = m_dialerThread.load()) thread->RequestHangUp();
}

void CDialOnDemand::StampDialActivity() {
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread != nullptr && m_settings.GetAutoDial() == 1) thread->StampActivity();
}

// Only kUser heeds the scheduler-only setting. With that setting on and no connection, kUser gets
// false while kNoRequest gets true; kScheduled gets true even when already connected.
bool CDialOnDemand::MayDial(DialRequestKind kind) {
  switch (kind) {
    case DialRequestKind::kScheduled:
      return true;
    case DialRequestKind::kPrefetch:
      return false;
    case DialRequestKind::kUser:
      if (m_settings.GetDialSchedulerOnly() != 0) return false;
      return IsInternetConnected() == 0;
    case DialRequestKind::kNoRequest:
      return IsInternetConnected() == 0;
  }
  return false;
}

// The setting counts the first attempt as well: 3 tries mean 2 redials. There is no clamping, so 0
// tries give -1.
int32_t CDialOnDemand::Redials() const {
  return m_settings.GetDialTries() - 1;
}

// Reads the whole entry back from the settings, so a setter must store its text before calling
// this. SetEntry does not take the callback number, which is why SetDialCallbackNumber passes it
// on separately.
void CDialOnDemand::GiveEntryToDialer() {
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread == nullptr) return;
  const std::shared_ptr<CRasDialer> dialer = thread->GetDialer();
  if (dialer == nullptr) return;
  CDodEntry entry = m_settings.GetDialEntry();
  dialer->SetEntry(std::move(entry.m_entryName), std::move(entry.m_userName), std::move(entry.m_password),
                   std::move(entry.m_domain), Redials());
}

void CDialOnDemand::SetDialEntryName(const std::string& text) {
  m_settings.StoreDialText(DialEntryField::kName, text);
  GiveEntryToDialer();
}

void CDialOnDemand::SetDialUserId(const std::string& text) {
  m_settings.StoreDialText(DialEntryField::kUserId, text);
  GiveEntryToDialer();
}

void CDialOnDemand::SetDialPassword(const std::string& text) {
  m_settings.StoreDialText(DialEntryField::kPassword, text);
  GiveEntryToDialer();
}

void CDialOnDemand::SetDialDomain(const std::string& text) {
  m_settings.StoreDialText(DialEntryField::kDomain, text);
  GiveEntryToDialer();
}

void CDialOnDemand::SetDialCallbackNumber(const std::string& text) {
  m_settings.StoreDialText(DialEntryField::kCallbackNumber, text);
  GiveEntryToDialer();
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread == nullptr) return;
  if (const std::shared_ptr<CRasDialer> dialer = thread->GetDialer()) dialer->SetCallbackNumber(text);
}

// Hands over the caller's values and stores nothing. The last argument is already a number of
// redials, not of tries, so Redials is not applied to it. The idle time belongs to the thread and
// is set even when there is no dialer.
void CDialOnDemand::ApplyDialSettings(const CDodEntry& entry, int32_t idleDisconnectSeconds,
                                      int32_t redials) {
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread == nullptr) return;
  thread->SetIdleSeconds(idleDisconnectSeconds);
  const std::shared_ptr<CRasDialer> dialer = thread->GetDialer();
  if (dialer == nullptr) return;
  dialer->SetEntry(entry.m_entryName, entry.m_userName, entry.m_password, entry.m_domain, redials);
  dialer->SetCallbackNumber(entry.m_callbackNumber);
}

// An empty result can mean no dialer thread, no dialer or an empty phone book.
std::vector<CDodEntry> CDialOnDemand::ListPhoneBook() {
  std::vector<CDodEntry> entries;
  CRasDialerThread* const thread = m_dialerThread.load();
  if (thread == nullptr) return entries;
  const std::shared_ptr<CRasDialer> dialer = thread->GetDialer();
  if (dialer == nullptr) return entries;
  std::vector<std::string> names;
  dialer->GetEntryNames(names);
  for (const std::string& name : names) {
    CDodEntry entry;
    entry.m_entryName = name;
    // The null stands in the password's place, so listed entries carry none. The call's outcome is
    // not looked at: an entry is listed by name even if its other texts stay empty.
    dialer->GetEntryDialParams(name, &entry.m_userName, nullptr, &entry.m_domain, &entry.m_callbackNumber);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Clears the password in a local copy only; the stored one stays.
CDodEntry CDialOnDemand::GetCurrentDialEntry() const {
  CDodEntry entry = m_settings.GetDialEntry();
  entry.m_password.clear();
  return entry;
}

CDodEntry CDialOnDemand::SetCurrentDialEntry(const CDodEntry& entry) {
  CDodEntry chosen = entry;
  // A manager never sees a stored password, so it sends none. For the current entry that
  // keeps the password stored for it; another entry must not be dialed with the previous
  // entry's password, so it takes the one the phone book stores for it (none when the phone
  // book has no such entry), and the phone book's texts for whatever else was left empty.
  const bool otherEntry = chosen.m_entryName != m_settings.GetDialEntry().m_entryName;
  // The names were compared before SetDialEntryName below stores the new one; afterwards they
  // would match and every entry would pass for the current one.
  if (otherEntry && chosen.m_password.empty()) {
    CRasDialerThread* const thread = m_dialerThread.load();
    const std::shared_ptr<CRasDialer> dialer = thread != nullptr ? thread->GetDialer() : nullptr;
    if (dialer != nullptr)
      dialer->FillFromPhoneBook(chosen.m_entryName, &chosen.m_userName, &chosen.m_password, &chosen.m_domain,
                                &chosen.m_callbackNumber);
  }
  SetDialEntryName(chosen.m_entryName);
  SetDialUserId(chosen.m_userName);
  // With "Office" stored, an "Office" entry without a password skips this line and keeps the
  // stored one. A "Home" entry for which the phone book gave no password stores the empty text,
  // which replaces the password of "Office".
  if (otherEntry || !chosen.m_password.empty()) SetDialPassword(chosen.m_password);
  SetDialDomain(chosen.m_domain);
  SetDialCallbackNumber(chosen.m_callbackNumber);
  // Read back from the settings, so the caller sees what is stored now, including texts filled in
  // from the phone book, but without the password.
  return GetCurrentDialEntry();
}
