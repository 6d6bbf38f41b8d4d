/*
 * Moves a dial-up entry's five texts to or from an archive along one path, so loading and saving
 * cannot drift apart.
 */
#include "common/records/DodEntry.h"

#include <utility>

TZ_IMPLEMENT_RECORD(CDodEntry);

CDodEntry::CDodEntry(std::string entryName, std::string userName, std::string password, std::string domain,
                     std::string callbackNumber)
    : m_entryName(std::move(entryName)),
      m_userName(std::move(userName)),
      m_password(std::move(password)),
      m_domain(std::move(domain)),
      m_callbackNumber(std::move(callbackNumber)) {}

void CDodEntry::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  ar.IoVersion(kVersion);  // every version so far has the same five texts
  // Pointers, so that loading fills the members themselves; reordering the list changes the
  // record's bytes.
  for (std::string* text : {&m_entryName, &m_userName, &m_password, &m_domain, &m_callbackNumber})
    ar.Io(*text);
}
