#pragma once

#include <QPoint>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/control/windows/TrayIcon.h"

// Texts of the tray tip.
inline const std::string kTipInitializing = "Corvantile is initializing";
inline const std::string kTipNotListening = "Corvantile Pro Network (unlimited users) is not listening";
inline const std::string kTipShuttingDown = "Corvantile Pro Network (unlimited users) is shutting down";

// What the engine did to its tray icon, kept by the test so that it outlives the icon.
struct TrayLog {
  struct Call {
    std::string op;  // "add", "tip" or "remove"
    std::string tip;
  };
  std::vector<Call> calls;
  int created = 0;
  bool shown = false;
  std::string tip;
  // The desktop refuses tip changes (as after a restart of its shell).
  bool failSetTip = false;
  class FakeTrayIcon* live = nullptr;

  bool Has(const std::string& op, const std::string& text) const {
    for (const Call& call : calls) {
      if (call.op == op && call.tip == text) return true;
    }
    return false;
  }
  size_t Count(const std::string& op) const {
    size_t n = 0;
    for (const Call& call : calls) n += call.op == op ? 1 : 0;
    return n;
  }
};

// Stands in for the desktop's notification area, which a headless session does not have.
class FakeTrayIcon final : public ITrayIcon {
 public:
  explicit FakeTrayIcon(TrayLog& log) : m_log(log) {
    ++m_log.created;
    m_log.live = this;
  }
  ~FakeTrayIcon() override {
    if (m_log.live == this) m_log.live = nullptr;
  }

  bool Add(const std::string& tip) override {
    m_log.calls.push_back({"add", tip});
    m_log.shown = true;
    m_log.tip = tip;
    return true;
  }
  bool SetTip(const std::string& tip) override {
    m_log.calls.push_back({"tip", tip});
    if (m_log.failSetTip || !m_log.shown) return false;
    m_log.tip = tip;
    return true;
  }
  void Remove() override {
    m_log.calls.push_back({"remove", ""});
    m_log.shown = false;
  }
  bool IsShown() const override { return m_log.shown; }

  // The user's mouse on the icon.
  void Click(Click click, QPoint at) const { Clicked(click, at); }

 private:
  TrayLog& m_log;
};
