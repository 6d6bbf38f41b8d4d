#include "engine/proxy/HttpCacheEntry.h"

#include <unistd.h>

#include "platform/core/Clock.h"

CHttpCacheEntry::CHttpCacheEntry() = default;

CHttpCacheEntry::~CHttpCacheEntry() {
  if (m_fd >= 0) ::close(m_fd);
}

void CHttpCacheEntry::Serialize(tz::Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteInt32(kVersion);
    ar.WriteString(m_path);
    ar.WriteTime(m_lastModified);
    ar.WriteTime(m_storedTime);
    ar.WriteTime(m_usedTime);
    // The file keeps 32-bit sizes; a size above that cannot be committed (see the cache).
    ar.WriteUInt32(static_cast<uint32_t>(m_reserved));
    ar.WriteUInt32(static_cast<uint32_t>(m_size));
    ar.WriteString(m_contentType);
    ar.WriteInt32(m_status);
    ar.WriteString(m_location);
    ar.WriteString(m_cookie);
    ar.WriteBool(m_hasExpires);
    ar.WriteTime(m_expires);
    ar.WriteBool(m_noCache);
    return;
  }
  const int32_t version = ar.ReadInt32();
  m_path = ar.ReadString();
  m_lastModified = ar.ReadTime();
  m_storedTime = ar.ReadTime();
  m_usedTime = version > 2 ? ar.ReadTime() : tz::WallTime();
  m_reserved = ar.ReadUInt32();
  m_size = ar.ReadUInt32();
  m_contentType = ar.ReadString();
  if (version > 1) m_status = ar.ReadInt32();
  if (version > 3) m_location = ar.ReadString();
  if (version > 4) m_cookie = ar.ReadString();
  if (version >= 6) {
    m_hasExpires = ar.ReadBool();
    m_expires = ar.ReadTime();
  }
  if (version >= 7) m_noCache = ar.ReadBool();
  m_onDisk = true;
}
