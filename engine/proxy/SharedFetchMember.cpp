/*
 * A member still on a shared list leaves it when destroyed.
 */
#include "engine/proxy/SharedFetchMember.h"

#include "engine/proxy/HttpRequestList.h"

CSharedFetchMember::~CSharedFetchMember() {
  if (CHttpRequestList* list = m_sharedList.load()) list->Leave(*this);
}
