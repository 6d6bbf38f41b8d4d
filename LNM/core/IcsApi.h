#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LNM/shared/IcsConf.h"
#include "LNM/shared/IcsStats.h"
#include "LNM/shared/NetAdapterEntry.h"
#include "platform/core/Module.h"

namespace tz {
class Mib2;
}

// The engine's side of connection sharing: the sharing plug-in bound by absolute path, the
// engine's copies of "enabled" and "show icon", the sharing service's registry values kept
// in step with what is applied, and the machine's adapters.
//
// Everything runs on the engine thread; the plug-in's calls return at once.
class CIcsApi {
 public:
  static constexpr char kLibraryName[] = "libicsapi32.so";
  static constexpr char kSettingsKey[] = "System\\CurrentControlSet\\Services\\ICSharing\\Settings\\General";
  static constexpr size_t kEntryPointCount = 16;
  static const char* const kEntryPoints[kEntryPointCount];
  // Results of the operations.
  static constexpr uint32_t kNotBound = 0x81000001;
  static constexpr uint32_t kEngineSwitches = 0x80000002;

  using Block = CIcsConf::Block;
  using StatisticsBlock = std::array<uint8_t, CIcsStats::kBlockBytes>;

  // Reads the two registry numbers, then loads the first candidate that loads (absolute
  // paths only) and binds it when all sixteen names resolve; otherwise it is unloaded
  // again. The adapters come from `mib2`.
  CIcsApi(const std::vector<std::string>& candidates, std::unique_ptr<tz::Mib2> mib2);
  ~CIcsApi();
  CIcsApi(const CIcsApi&) = delete;
  CIcsApi& operator=(const CIcsApi&) = delete;

  // The plug-in beside the host program, found through /proc/self/exe.
  static std::vector<std::string> DefaultCandidates();

  bool IsBound() const { return m_bound; }
  // Whether this computer shares its connection now: sharing is on only once the plug-in
  // has switched it on, whatever is stored.
  uint32_t IsEnabled() const { return m_enabled; }
  uint32_t ShowsIcon() const { return m_showIcon; }
  // Why sharing that is stored as on does not run, as the user reads it; empty while it runs
  // or is stored as off.
  const std::string& FailureText() const { return m_failure; }

  // Sharing stored as on is switched on again with the stored adapters: forwarding and the
  // rule it needs do not outlive a restart of the machine. The stored choices stay as they
  // are, also when an adapter is missing now. Returns the plug-in's result (0: sharing runs,
  // or is stored as off).
  uint32_t Resume();

  // Fills `block` from the plug-in, then puts the stored adapter choices into it.
  uint32_t GetConfiguration(Block& block);
  // Hands `block` to the plug-in and writes the service's values from it.
  uint32_t SetConfiguration(Block& block);
  uint32_t Enable();
  uint32_t Disable();
  uint32_t GetStatistics(StatisticsBlock& block);

  // Descriptions, in the kernel's order: every adapter for the Internet connection, those
  // without the plug-and-play flag for the home network.
  void GetInternetAdapters(std::vector<std::string>& list) const;
  void GetHomeAdapters(std::vector<std::string>& list) const;
  // Every adapter that sharing may use: the kernel's interfaces whose flags can be read,
  // without loopback.
  std::vector<CNetAdapterEntry> EnumerateAdapters() const;

 private:
  using ConfigurationProc = uint32_t (*)(void*);
  using SwitchProc = uint32_t (*)(uint32_t);

  void Bind(const std::vector<std::string>& candidates);
  // Takes the switch's result: the engine's copy and the reason follow what the machine does.
  void NoteSwitchedOn(uint32_t result);
  std::string WhyNotShared(uint32_t result) const;
  std::string KeyNameOf(const std::string& description) const;
  std::string DescriptionOf(const std::string& keyName) const;

  std::unique_ptr<tz::Mib2> m_mib2;
  tz::Module m_module;
  bool m_bound = false;
  ConfigurationProc m_getConfiguration = nullptr;
  ConfigurationProc m_setConfiguration = nullptr;
  SwitchProc m_enable = nullptr;
  SwitchProc m_disable = nullptr;
  ConfigurationProc m_getStatistics = nullptr;
  uint32_t m_enabled = 0;
  uint32_t m_showIcon = 1;
  std::string m_failure;
};
