/*
 * Reads and writes one site record, whose field order is the stored format, and derives from its
 * flags the one kind that it acts as.
 */
#include "common/records/Site.h"

TZ_IMPLEMENT_RECORD(CSite);

void CSite::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  const uint32_t version = ar.IoVersion(kVersion);
  ar.Io(m_name);
  ar.Io(m_description);
  ar.Io(m_address);
  if (version >= 2) ar.Io(m_approved);
  if (version >= 3) {
    ar.Io(m_banned);
  } else {
    // A version 2 record that is approved reads as not banned; version 1 stores neither flag, so a
    // fresh record keeps m_approved false and becomes banned.
    m_banned = !m_approved;
  }
  if (version >= 4) ar.Io(m_dontCache);
  if (version >= 5) ar.Io(m_exceptionUrl);
  if (version >= 6) {
    ar.Io(m_ignoreCase);
    ar.Io(m_containsText);
  }
  if (version >= 7) ar.Io(m_owningListId);
}

CSite::Kind CSite::GetKind() const {
  if (m_address.empty()) return Kind::kNone;
  if (m_banned) return m_containsText ? Kind::kBannedPattern : Kind::kBannedHost;
  if (m_approved) return m_exceptionUrl ? Kind::kApprovedPattern : Kind::kApprovedHost;
  if (m_dontCache) return Kind::kDontCacheHost;
  return Kind::kNone;
}
