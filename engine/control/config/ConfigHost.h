#pragma once

#include "engine/control/config/ControlConfigScope.h"

#include <string>

#include "common/records/ErrorSink.h"

class CConfigRecordList;
class CDialOnDemand;
class CEngineSettings;
class CEngineStatistics;
class CProxyPart;

// What the configuration protocol asks of the engine it configures: the components whose
// values and lists managers read and edit, the login and the admission of peers. The
// application object implements it; the protocol's reports go to it as errors do. Every
// operation runs on the engine thread.
class CConfigHost : public CErrorSink {
 public:
  ~CConfigHost() override = default;

  virtual CEngineSettings& Settings() = 0;
  virtual CEngineStatistics& Statistics() = 0;
  virtual CDialOnDemand& DialOnDemand() = 0;
  // The proxy request path's components, null when the engine was made without them.
  virtual CProxyPart* GetProxyPart() const = 0;
  // The engine's own lists as managers edit them; null while absent.
  virtual CConfigRecordList* IPMaskRecords() const = 0;
  virtual CConfigRecordList* SiteRecords() const = 0;
  virtual CConfigRecordList* ScheduleRecords() const = 0;
  // The queued prefetch or scheduled requests, whose components may be absent.
  virtual void CancelPrefetchRequests() = 0;
  virtual void CancelScheduledRequests() = 0;

  // A manager's login: the pair matches, or the engine has no login set at all.
  virtual bool CheckConfigLogin(const std::string& userId, const std::string& password) = 0;
  // The peer's address is this computer's.
  virtual bool IsLocalPeer(const std::string& dotted) = 0;
  // The engine's rule admits a manager at this address (remote configuration, the IP masks).
  virtual bool AdmitConfigPeer(const std::string& dotted) = 0;
};
