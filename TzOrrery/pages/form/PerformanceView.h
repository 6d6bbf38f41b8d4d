#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <array>
#include <cstdint>
#include <string>

#include "TzOrrery/pages/form/TzFormView.h"

class CPerformance;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The Performance page: the engine's statistics, asked for once a second while the page is
// shown, never with more than one request waiting.
class CPerformanceView : public CTzFormView {
 public:
  static constexpr int kTimerMs = 1000;
  enum Field : int {
    kCachedBytes,
    kCacheSize,
    kFreeDisk,
    kAds,
    kBackgroundImages,
    kBackgroundSound,
    kPopupWindows,
    kAutoRefresh,
    kJavaApplets,
    kJavaScript,
    kVbScript,
    kFieldCount,
  };

  CPerformanceView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr);

  void OnInitialUpdate() override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;
  void OnCommand(int32_t commandId) override;

  std::string FieldText(int field) const;
  QProgressBar* Progress() const { return m_progress; }
  QPushButton* ResetButton() const { return m_reset; }
  QTimer* Timer() const { return m_timer; }
  bool IsWaiting() const { return m_waiting; }

  // One tick: a request unless one is outstanding.
  void RequestStatistics();
  void Show(const CPerformance& record);

 private:
  void Reset();

  bool m_waiting = false;
  QTimer* m_timer = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_reset = nullptr;
  std::array<QLabel*, kFieldCount> m_fields{};
};
