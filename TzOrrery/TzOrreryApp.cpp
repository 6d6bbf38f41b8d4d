#include "TzOrrery/TzOrreryApp.h"

#include "TzOrrery/HostAddress.h"
#include "engine/control/shared/VersionText.h"

void CTzOrreryApp::FindLocalIdentity() {
  m_localHostName = ReadLocalHostName();
  m_localAddress = m_localHostName.empty() ? std::string() : FormatHostAddress(m_localHostName);
}

std::string CTzOrreryApp::GetVersionText() const {
  return ::GetVersionText();
}

void CTzOrreryApp::BringForward() const {
  if (m_bringForward) m_bringForward();
}

bool CTzOrreryApp::RunRecordDialog(CTzMachineItem& node, CTzObject& record) const {
  return m_recordDialog ? m_recordDialog(node, record) : false;
}

void CTzOrreryApp::ReportError(int32_t, int32_t, const std::string&) {}
