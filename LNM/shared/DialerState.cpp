#include "LNM/shared/DialerState.h"

#include <utility>

TZ_IMPLEMENT_RECORD(CDialerState);

CDialerState::CDialerState(uint32_t state, uint32_t error, std::string stateText, std::string errorText,
                           std::string connectionName)
    : m_state(state),
      m_error(error),
      m_stateText(std::move(stateText)),
      m_errorText(std::move(errorText)),
      m_connectionName(std::move(connectionName)) {}

void CDialerState::Serialize(tz::Archive& ar) {
  CTzObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    ar.WriteUInt32(m_state);
    ar.WriteUInt32(m_error);
    ar.WriteString(m_stateText);
    ar.WriteString(m_errorText);
    ar.WriteString(m_connectionName);
    return;
  }
  ar.ReadUInt32();
  m_state = ar.ReadUInt32();
  m_error = ar.ReadUInt32();
  m_stateText = ar.ReadString();
  m_errorText = ar.ReadString();
  m_connectionName = ar.ReadString();
}
