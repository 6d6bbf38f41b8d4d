/*
 * Leaves through the last joined list, unless that pointer is null.
 */
#include "engine/proxy/requests/SharedFetchMember.h"

#include "engine/proxy/requests/HttpRequestList.h"

CSharedFetchMember::~CSharedFetchMember() {
  if (CHttpRequestList* list = m_sharedList.load()) list->Leave(*this);
}
