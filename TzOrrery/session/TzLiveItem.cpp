/*
 * Gates a node's messages by a stopped flag, which RequestData clears and StopUpdates sets.
 */
#include "TzOrrery/session/TzLiveItem.h"

CTzLiveItem::CTzLiveItem(CTzMachine& session, int32_t type, uint32_t captionId, uint32_t imageId,
                         uint32_t descriptionId, int32_t requestCode, int32_t stopCode)
    : CTzMachineItem(session, type, captionId, imageId, descriptionId, requestCode),
      m_liveRequest(requestCode),
      m_stopCode(stopCode) {}

void CTzLiveItem::OnMessage(CTzMessage& message) {
  if (m_stopped) {
    EmptyRecordsAndKept();
    return;
  }
  TakeLiveMessage(message);
}

void CTzLiveItem::TakeLiveMessage(CTzMessage& message) {
  CTzMachineItem::OnMessage(message);
}

void CTzLiveItem::RequestData() {
  m_stopped = false;
  CTzMachineItem::RequestData();
}

void CTzLiveItem::StopUpdates() {
  // Set before the stop code goes out, so list messages still on their way are dropped by
  // OnMessage instead of refilling the emptied node.
  m_stopped = true;
  SendCode(m_stopCode);
  EmptyRecordsAndKept();
}

void CTzLiveItem::ReArm() {
  SetRequestCode(m_liveRequest);
}
