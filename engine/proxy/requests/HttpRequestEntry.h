#pragma once

#include "engine/proxy/requests/ProxyRequestsScope.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CHttpRequestList;
class CSharedFetchMember;

// One GET request in flight that several connections share: the owner fetches it, the other
// members copy the chunks that the owner passed on. Plain data, read and written only by
// CHttpRequestList under its lock; members reach it only through the list.
class CHttpRequestEntry {
 public:
  CHttpRequestEntry(CHttpRequestList& list, std::string key, std::string requestBytes)
      : m_list(list), m_key(std::move(key)), m_requestBytes(std::move(requestBytes)) {}
  CHttpRequestEntry(const CHttpRequestEntry&) = delete;
  CHttpRequestEntry& operator=(const CHttpRequestEntry&) = delete;

  CHttpRequestList& List() const { return m_list; }
  const std::string& Key() const { return m_key; }

 private:
  friend class CHttpRequestList;

  CHttpRequestList& m_list;
  const std::string m_key;
  const std::string m_requestBytes;
  int32_t m_memberCount = 0;
  int32_t m_prefetchMemberCount = 0;
  CSharedFetchMember* m_owner = nullptr;       // none after it left
  std::vector<CSharedFetchMember*> m_members;  // not owned; the owner first
  std::vector<std::string> m_chunks;           // of the current fetch, numbered from 0
  // Notices of this entry in progress: a member that a notice makes leave must not delete
  // the entry under the loop that is sending them.
  int32_t m_notifying = 0;
};
