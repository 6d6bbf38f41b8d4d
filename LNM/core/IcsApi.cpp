/*
 * Drives Internet connection sharing through a plug-in library loaded at run time and keeps its
 * settings in the machine's registry. The constructor reads the stored switches and binds the
 * library; without one, the calls that need it answer kNotBound. Adapters are stored by key name
 * but travel in the configuration block by description, so both directions are translated against
 * the interfaces present at that moment. m_enabled and m_showIcon are the engine's copy of the
 * switches, and m_failure holds the sentence that says why requested sharing does not run.
 */
#include "LNM/core/IcsApi.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "LNM/ics/IcsPlugin.h"
#include "platform/mib2/Mib2.h"
#include "platform/registry/Registry.h"

namespace {

// The service's values were read into a buffer of this size.
constexpr size_t kValueBound = 512;
constexpr uint32_t kLoopbackFlag = 0x8;
constexpr uint32_t kPointToPointFlag = 0x10;

std::string ReadText(const char* name) {
  std::string text;
  if (!tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, name, &text)) return {};
  // One byte of the bound is left for a terminator, so a text of 600 characters is cut to 511.
  if (text.size() >= kValueBound) text.resize(kValueBound - 1);
  return text;
}

// The decimal number at the start of the text, as the service reads its values.
uint32_t ReadNumber(const char* name, uint32_t fallback) {
  std::string text;
  // The fallback serves only a value that cannot be read; text without a number gives 0 instead.
  if (!tz::Registry::GetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, name, &text))
    return fallback;
  if (text.size() >= kValueBound) text.resize(kValueBound - 1);
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  // from_chars skips no blanks itself and leaves value alone on failure, so this 0 is the answer
  // for text without digits or beyond the int32_t range. "12abc" gives 12, and "-1" becomes
  // 0xFFFFFFFF in the cast below.
  int32_t value = 0;
  std::from_chars(text.data() + start, text.data() + text.size(), value);
  return static_cast<uint32_t>(value);
}

void WriteText(const char* name, const std::string& value) {
  // A key that cannot be written is skipped; the engine goes on.
  tz::Registry::SetString(tz::RegRoot::kLocalMachine, CIcsApi::kSettingsKey, name, value);
}

}  // namespace

// Bind demands every name here, although it keeps pointers to only five of them.
const char* const CIcsApi::kEntryPoints[kEntryPointCount] = {ICS_GET_CONFIGURATION,
                                                             ICS_SET_CONFIGURATION,
                                                             ICS_GET_ADAPTER_LIST,
                                                             ICS_SET_INTERNET_CONNECTION,
                                                             ICS_SET_HOMENET_CONNECTION,
                                                             ICS_ENUMERATE_INSTALLED_MAPPINGS,
                                                             ICS_CONNECT,
                                                             ICS_DISCONNECT,
                                                             ICS_ENABLE,
                                                             ICS_DISABLE,
                                                             ICS_GET_STATISTICS,
                                                             ICS_ENUMERATE_CLIENTS,
                                                             ICS_ENUMERATE_ACTIVE_MAPPINGS,
                                                             ICS_SET_MAPPING,
                                                             ICS_GET_CLIENT_OPTIONS,
                                                             ICS_SET_CLIENT_OPTIONS};

// The blocks cross to the plug-in as raw bytes, so a size or offset that differs from its header
// must stop the build, not shift fields at run time.
static_assert(CIcsApi::kEntryPointCount == ICS_NAME_COUNT);
static_assert(CIcsConf::kBlockBytes == ICS_CONFIGURATION_BYTES);
static_assert(CIcsConf::kInternetOffset == ICS_CONFIGURATION_INTERNET);
static_assert(CIcsConf::kHomeOffset == ICS_CONFIGURATION_HOME);
static_assert(CIcsConf::kTextOffset == ICS_CONFIGURATION_TEXT);
static_assert(CIcsStats::kBlockBytes == ICS_STATISTICS_BYTES);

CIcsApi::CIcsApi(const std::vector<std::string>& candidates, std::unique_ptr<tz::Mib2> mib2)
    : m_mib2(mib2 ? std::move(mib2) : std::make_unique<tz::Mib2>()) {
  // With nothing stored, sharing counts as off and the tray icon as shown.
  m_enabled = ReadNumber("Enabled", 0);
  m_showIcon = ReadNumber("ShowTrayIcon", 1);
  Bind(candidates);
}

CIcsApi::~CIcsApi() = default;

std::vector<std::string> CIcsApi::DefaultCandidates() {
  char path[4096];
  // readlink adds no terminator and returns the length, so the string is built from that count. An
  // executable /opt/lnm/engine yields the folder /opt/lnm/ with the library name appended.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return {exe.substr(0, slash + 1) + kLibraryName};
}

void CIcsApi::Bind(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    // Only absolute paths: nothing is found through the search path or the current folder.
    tz::Module module = tz::LoadModule(path);
    // A path that does not load is passed over, but the first library that does load decides: if
    // it lacks an entry point, nothing is bound and later candidates are not tried.
    if (!module) continue;
    for (const char* name : kEntryPoints) {
      if (module.Address(name) == nullptr) return;  // the module goes with this scope
    }
    m_getConfiguration = module.Symbol<ConfigurationProc>(ICS_GET_CONFIGURATION);
    m_setConfiguration = module.Symbol<ConfigurationProc>(ICS_SET_CONFIGURATION);
    m_enable = module.Symbol<SwitchProc>(ICS_ENABLE);
    m_disable = module.Symbol<SwitchProc>(ICS_DISABLE);
    m_getStatistics = module.Symbol<ConfigurationProc>(ICS_GET_STATISTICS);
    // The member keeps the library loaded for as long as the function pointers taken from it may
    // be called.
    m_module = std::move(module);
    m_bound = true;
    return;
  }
}

uint32_t CIcsApi::GetConfiguration(Block& block) {
  uint32_t result = kNotBound;
  // Cleared first, so that without a plug-in the switch words read as 0.
  block.fill(0);
  if (m_bound) {
    result = m_getConfiguration(block.data());
    // This answer means that the plug-in leaves the switches to the engine, so words 0 and 1 come
    // from the engine's copy.
    if (result == kEngineSwitches) {
      CIcsConf::PutBlockWord(block, 0, m_enabled);
      CIcsConf::PutBlockWord(block, 1, m_showIcon);
    }
  }
  m_showIcon = ReadNumber("ShowTrayIcon", 1);
  // The adapters come from the settings, over whatever the plug-in put there. One that is not
  // present now shows as empty text.
  CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, DescriptionOf(ReadText("ExternalAdapter")));
  CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, DescriptionOf(ReadText("InternalAdapter")));
  return result;
}

uint32_t CIcsApi::SetConfiguration(Block& block) {
  uint32_t result = kNotBound;
  if (m_bound) {
    result = m_setConfiguration(block.data());
    if (result == kEngineSwitches) {
      m_enabled = CIcsConf::BlockWord(block, 0);
      m_showIcon = CIcsConf::BlockWord(block, 1);
      if (m_enabled != 0) {
        // Enable's own result is not passed on: the caller still gets kEngineSwitches, while
        // m_enabled and m_failure tell whether sharing really started.
        Enable();
      } else {
        Disable();
      }
    }
  }
  if (result != kEngineSwitches) {
    // The plug-in switched itself, or there is none to switch: its answer says whether
    // sharing that was asked for runs.
    m_failure = CIcsConf::BlockWord(block, 0) != 0 && result != 0 ? WhyNotShared(result) : std::string();
  }
  // Written as signed because ReadNumber parses signed: 0xFFFFFFFF is stored as "-1" and reads
  // back as 0xFFFFFFFF.
  WriteText("ShowTrayIcon", std::to_string(static_cast<int32_t>(m_showIcon)));
  // A description that matches no present adapter gives an empty key name, and that replaces the
  // stored one.
  const std::string external = KeyNameOf(CIcsConf::BlockText(block, CIcsConf::kInternetOffset));
  WriteText("ExternalAdapter", external);
  WriteText("ExternalAdapterReg", external);
  const std::string internal = KeyNameOf(CIcsConf::BlockText(block, CIcsConf::kHomeOffset));
  WriteText("InternalAdapter", internal);
  WriteText("InternalAdapterReg", internal);
  return result;
}

uint32_t CIcsApi::Enable() {
  const uint32_t result = m_bound ? m_enable(0) : kNotBound;
  // What was asked for is stored, and asked for again at the next start; the engine's copy
  // is what the machine does.
  WriteText("Enabled", "1");
  NoteSwitchedOn(result);
  return result;
}

uint32_t CIcsApi::Disable() {
  const uint32_t result = m_bound ? m_disable(0) : kNotBound;
  // The engine's copy goes to off whatever the plug-in answered, and no failure remains to explain
  // because sharing is no longer asked for.
  m_enabled = 0;
  m_failure.clear();
  WriteText("Enabled", "0");
  return result;
}

uint32_t CIcsApi::Resume() {
  // Asks the registry and not m_enabled, which a failed start sets to 0 although sharing is still
  // wanted.
  if (ReadNumber("Enabled", 0) == 0) {
    m_enabled = 0;
    m_failure.clear();
    return 0;
  }
  uint32_t result = kNotBound;
  if (m_bound) {
    Block block{};
    CIcsConf::PutBlockWord(block, 0, 1);
    CIcsConf::PutBlockWord(block, 1, m_showIcon);
    CIcsConf::PutBlockText(block, CIcsConf::kInternetOffset, DescriptionOf(ReadText("ExternalAdapter")));
    CIcsConf::PutBlockText(block, CIcsConf::kHomeOffset, DescriptionOf(ReadText("InternalAdapter")));
    // Not through SetConfiguration: that stores the block's adapters, and an adapter that is
    // not up yet (a dial-up one) would lose its place in the settings.
    result = m_setConfiguration(block.data());
    // A plug-in that switches itself is finished after the call above; one that leaves it to the
    // engine has only taken the configuration and still needs the enable call.
    if (result == kEngineSwitches) result = m_enable(0);
  }
  NoteSwitchedOn(result);
  return result;
}

void CIcsApi::NoteSwitchedOn(uint32_t result) {
  // Only 0 is success. Any other result, kNotBound included, leaves the copy off and a reason in
  // m_failure.
  m_enabled = result == 0 ? 1 : 0;
  m_failure = result == 0 ? std::string() : WhyNotShared(result);
}

std::string CIcsApi::WhyNotShared(uint32_t result) const {
  std::string reason;
  switch (result) {
    case kNotBound:
      reason = std::string("the sharing plug-in ") + kLibraryName + " is missing beside the LNM Engine.";
      break;
    case ICS_RESULT_ACCESS_DENIED:
      reason =
          "changing the network configuration needs the administrator's rights. Start the LNM Engine as "
          "root.";
      break;
    // The stored key name separates three cases: none chosen, chosen but not among the present
    // adapters, and present but refused by the plug-in.
    case ICS_RESULT_NO_ADAPTER: {
      const std::string stored = ReadText("ExternalAdapter");
      if (stored.empty()) {
        reason = "no adapter is chosen for the connection to the Internet.";
      } else if (DescriptionOf(stored).empty()) {
        reason = "the adapter chosen for the connection to the Internet, " + stored +
                 ", is not on this computer now.";
      } else {
        reason = "the adapter chosen for the connection to the Internet, " + stored + ", cannot be shared.";
      }
      break;
    }
    default: {
      char code[16];
      // Eight hex digits, so a result of 5 reads 0x00000005; with the terminator that takes 11 of
      // the 16 bytes.
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
      reason = std::string("IP forwarding or the address translation rule could not be set up (error ") +
               code + ").";
      break;
    }
  }
  return "Internet Connection Sharing is set to be on, but this computer does not share its connection: " +
         reason;
}

uint32_t CIcsApi::GetStatistics(StatisticsBlock& block) {
  return m_bound ? m_getStatistics(block.data()) : kNotBound;
}

// Reads the interfaces afresh on each call, so the lists and name translations follow adapters
// that come and go.
std::vector<CNetAdapterEntry> CIcsApi::EnumerateAdapters() const {
  std::vector<CNetAdapterEntry> adapters;
  for (const tz::Mib2Interface& row : m_mib2->ReadInterfaces()) {
    const std::optional<uint32_t> flags = m_mib2->InterfaceFlags(row.descr);
    // An interface whose flags cannot be read is left out, as loopback is.
    if (!flags || (*flags & kLoopbackFlag) != 0) continue;
    // The interface's descr serves as both key name and description, so translating a name returns
    // the same text while the adapter is present and empty text once it is gone.
    adapters.emplace_back(row.descr, row.descr, (*flags & kPointToPointFlag) != 0);
  }
  return adapters;
}

void CIcsApi::GetInternetAdapters(std::vector<std::string>& list) const {
  list.clear();
  for (const CNetAdapterEntry& adapter : EnumerateAdapters()) list.push_back(adapter.GetDescription());
}

void CIcsApi::GetHomeAdapters(std::vector<std::string>& list) const {
  list.clear();
  for (const CNetAdapterEntry& adapter : EnumerateAdapters()) {
    // Entries marked plug and play are offered for the Internet side only.
    if (!adapter.IsPlugAndPlay()) list.push_back(adapter.GetDescription());
  }
}

// The first match wins. Empty text means that no present adapter has this description, and callers
// store or show it as no adapter.
std::string CIcsApi::KeyNameOf(const std::string& description) const {
  for (const CNetAdapterEntry& adapter : EnumerateAdapters()) {
    if (adapter.GetDescription() == description) return adapter.GetKeyName();
  }
  return {};
}

std::string CIcsApi::DescriptionOf(const std::string& keyName) const {
  for (const CNetAdapterEntry& adapter : EnumerateAdapters()) {
    if (adapter.GetKeyName() == keyName) return adapter.GetDescription();
  }
  return {};
}
