/*
 * Carries one dialer report through an archive; the order of the calls in Serialize is the
 * record's layout, so both ends must keep it.
 */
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
  ar.IoVersion(kVersion);
  ar.Io(m_state);
  ar.Io(m_error);
  ar.Io(m_stateText);
  ar.Io(m_errorText);
  ar.Io(m_connectionName);
}
