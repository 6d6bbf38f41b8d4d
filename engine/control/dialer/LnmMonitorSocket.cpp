#include "engine/control/dialer/LnmMonitorSocket.h"

#include <optional>
#include <utility>

#include "common/desktop/MenuItemList.h"
#include "platform/registry/Registry.h"

namespace {

// Requests of the monitor.
constexpr int32_t kRequestName = 1;
constexpr int32_t kRequestItems = 3;
constexpr int32_t kRequestCommand = 4;
// Messages of the client.
constexpr int32_t kMessageName = 1;
constexpr int32_t kMessageItem = 2;
constexpr int32_t kMessageItemsDone = 5;
// Row ids travel relative to the first command id of the engine's menus.
constexpr int32_t kCommandBase = 1034;
constexpr uint32_t kDefaultItemFlag = 0x1000;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// A decimal number at the start of `text` (a sign allowed), at most ten digits and within
// 32 bits; the rest of the text goes to `rest`. Nothing when there is no such number.
std::optional<int32_t> TakeNumber(std::string_view text, std::string_view* rest) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t first = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (i - first == 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  if (i == first) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  *rest = text.substr(i);
  return static_cast<int32_t>(value);
}

}  // namespace

unsigned CLnmMonitorSocket::ReadAppPort(unsigned fallback) {
  uint32_t port = 0;
  if (!tz::Registry::GetDword(tz::RegRoot::kCurrentUser, kLinkwatchSetupKey, kLinkwatchAppPort, &port))
    return fallback;
  return port >= 1 && port <= 65535 ? port : fallback;
}

CLnmMonitorSocket::CLnmMonitorSocket(Hooks hooks, unsigned port, CLiveSocketList& list)
    : CManagedSocket(list), m_hooks(std::move(hooks)), m_port(port) {
  if (!Create(0, std::string(), kAllEvents)) {
    Fail(GetLastError() != 0 ? GetLastError() : tz::kWsaeNotSock);
  } else if (Connect("127.0.0.1", port)) {
    OnConnect(0);
  } else if (GetLastError() != tz::kWsaeWouldBlock) {
    Fail(GetLastError());
  }
  m_constructing = false;
}

CLnmMonitorSocket::~CLnmMonitorSocket() {
  // Leaves the sweep's list before anything of this class goes.
  Unlist();
  DiscardQueue();
  m_connected = false;
  m_failed = true;
  CManagedSocket::Close();
}

void CLnmMonitorSocket::CloseAndDelete() {
  ShutdownAndClose();
  Fail(0);
}

int CLnmMonitorSocket::SendText(std::string_view text) {
  std::string payload(text);
  payload += '\0';
  return Send(payload);
}

int CLnmMonitorSocket::Send(std::string_view payload) {
  if (m_failed || payload.empty() || payload.size() > CFrameReader::kMaxPayload) return -1;
  if (!m_writer.Push(payload)) {
    Fail(tz::kWsaeNoBufs);
    return -1;
  }
  if (m_writable && !m_waitWritable && !Flush()) {
    Fail(GetLastError());
    return -1;
  }
  return static_cast<int>(payload.size());
}

bool CLnmMonitorSocket::Flush() {
  switch (m_writer.Flush(*this)) {
    case CFrameWriter::Result::kWouldBlock:
      m_waitWritable = true;  // the writable report comes back here
      return true;
    case CFrameWriter::Result::kFailed: {
      // A reset counts as written: the close notice that follows fails the link.
      const bool reset = GetLastError() == tz::kWsaeConnReset;
      DiscardQueue();
      return reset;
    }
    case CFrameWriter::Result::kWritten:
    case CFrameWriter::Result::kBudget:
      break;
  }
  return true;
}

void CLnmMonitorSocket::DiscardQueue() {
  m_writer.Clear();
}

void CLnmMonitorSocket::OnConnect(int error) {
  Handling handling(*this);
  if (error != 0) {
    Fail(error);
    return;
  }
  // Queued until the first writable report.
  SendText(std::to_string(kMessageName) + ' ' + m_hooks.name);
  if (m_failed) return;
  m_connected = true;
  Changed();
}

void CLnmMonitorSocket::OnSend(int) {
  Handling handling(*this);
  if (m_failed) return;
  m_writable = true;
  m_waitWritable = false;
  if (!Flush()) Fail(GetLastError());
}

void CLnmMonitorSocket::OnReceive(int) {
  if (m_failed) return;
  if (m_receiving) {
    // A handler of this link pumps messages: the reader that runs it goes on when it
    // returns, and asks for the notice again then.
    m_receiveDeferred = true;
    return;
  }
  Handling handling(*this);
  m_receiving = true;
  const CFrameReader::Result result = m_reader.ReadFrom(*this, [this](std::string_view payload) {
    HandleRequest(payload);
    return !m_failed;
  });
  m_receiving = false;
  if (result == CFrameReader::Result::kBadFrame) {
    // The monitor does not speak the protocol: the next tick tries a new link.
    Fail(tz::kWsaeMsgSize);
    return;
  }
  if (m_receiveDeferred && !m_failed) {
    m_receiveDeferred = false;
    AsyncSelect(kAllEvents);
  }
}

void CLnmMonitorSocket::OnClose(int error) {
  Handling handling(*this);
  Fail(error);
}

void CLnmMonitorSocket::Fail(int) {
  const bool wasFailed = m_failed;
  DiscardQueue();
  m_writable = false;
  m_connected = false;
  m_failed = true;
  CManagedSocket::Close();
  if (!wasFailed) Changed();
}

void CLnmMonitorSocket::Changed() {
  if (!m_constructing && m_hooks.linkChanged) m_hooks.linkChanged();
}

void CLnmMonitorSocket::HandleRequest(std::string_view payload) {
  // Text payloads end with their zero byte; nothing behind it counts.
  const size_t zero = payload.find('\0');
  const std::string_view text =
      SkipBlanks(zero == std::string_view::npos ? payload : payload.substr(0, zero));
  std::string_view rest;
  const std::optional<int32_t> request = TakeNumber(text, &rest);
  if (!request) return;
  rest = SkipBlanks(rest);
  switch (*request) {
    case kRequestName:
      SendText(std::to_string(kMessageName) + ' ' + m_hooks.name);
      return;
    case kRequestItems:
      SendMenu();
      return;
    case kRequestCommand: {
      std::string_view after;
      const std::optional<int32_t> row = TakeNumber(rest, &after);
      // Only a whole number: "4 3x" names no row.
      if (!row || !SkipBlanks(after).empty()) return;
      const int64_t command = int64_t{*row} + kCommandBase;
      if (command < 0 || command > INT32_MAX || !m_hooks.runCommand) return;
      m_hooks.runCommand(static_cast<int32_t>(command));
      return;
    }
    default:
      return;
  }
}

void CLnmMonitorSocket::SendMenu() {
  CMenuItemList items;
  if (m_hooks.buildMenu) m_hooks.buildMenu(items);
  for (size_t i = 0; i < items.GetCount() && !m_failed; ++i) {
    const CMenuItemDesc& item = items.GetAt(i);
    const bool separator = item.GetCommandId() == CMenuItemDesc::kSeparator;
    SendText(std::to_string(kMessageItem) + ' ' + std::to_string(item.GetCommandId() - kCommandBase) + ' ' +
             std::to_string(item.GetFlags() & ~kDefaultItemFlag) + ' ' +
             (separator ? std::string() : item.GetText()));
  }
  if (!m_failed) SendText(std::to_string(kMessageItemsDone));
}
