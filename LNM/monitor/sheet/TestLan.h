#pragma once

#include "LNM/monitor/sheet/MonitorSheetScope.h"

#include <QString>
#include <QTimer>

#include <cstddef>
#include <cstdint>

#include "LNM/monitor/app/PageLink.h"
#include "LNM/monitor/sheet/PropPage.h"

class CLnmMonitorApp;
class QLabel;
class QPushButton;

// The Test page: measures the local network between this computer and the engine's. While
// the test runs, every tick sends one block to the engine, which echoes it; the page shows
// the bytes that went out and came back and their rates.
//
// Several blocks are in flight at once: each tick (every 10 ms while testing) sends up to
// kMaxQueuedFrames blocks, and each echo sends the next block at once, so the rate is the
// link's rather than the timer's. Every send waits while kMaxQueuedFrames frames wait on the
// engine link, so a slow or silent engine never lets the queue grow towards the link's
// bound. Stopped, the tick runs every 250 ms and only follows the link's state.
class CTestLan : public CPropPage {
 public:
  static constexpr int kDialogId = 1052;
  static constexpr int kStart = 1018;
  static constexpr int kStop = 1019;
  static constexpr int kAbout = 1011;
  static constexpr int kSendLabel = 1021;
  static constexpr int kSendResult = 1022;
  static constexpr int kReceiveLabel = 1023;
  static constexpr int kReceiveResult = 1024;
  static constexpr int kIntro = 1025;

  static constexpr size_t kBlockBytes = 10240;
  static constexpr int kTestingIntervalMs = 10;
  static constexpr int kStoppedIntervalMs = 250;
  static constexpr uint32_t kDisplayIntervalMs = 500;
  static constexpr size_t kMaxQueuedFrames = 4;

  explicit CTestLan(CLnmMonitorApp& app, QWidget* parent = nullptr);
  ~CTestLan() override;

  void OnMessage(const CTzMessage& message) override;
  // Stops a running test first.
  bool OnApply() override;

  void StartTest();
  void StopTest();
  // The timer's work; tests call it with their own clock.
  void OnTimer();

  bool IsTesting() const { return m_testing; }
  uint64_t BytesSent() const { return m_bytesSent; }
  uint64_t BytesReceived() const { return m_bytesReceived; }
  const QString& SendResult() const { return m_sendResult; }
  const QString& ReceiveResult() const { return m_receiveResult; }
  // The tick's timer, for tests that drive the ticks themselves.
  QTimer& TickTimer() { return m_timer; }

 protected:
  void BuildControls() override;
  void OnInitDialog() override;

 private:
  CLnmMonitorApp& m_app;
  // Up to `count` blocks, while fewer than kMaxQueuedFrames frames wait on the link.
  void SendBlocks(size_t count);
  void UpdateControls();
  void Display();
  void RestartTimer(int intervalMs);

  QString m_sendResult;
  QString m_receiveResult;
  bool m_testing = false;
  QTimer m_timer;
  int32_t m_lastStatus = 0;
  uint32_t m_startTime = 0;
  uint64_t m_bytesReceived = 0;
  uint64_t m_bytesSent = 0;
  uint32_t m_lastDisplayTime = 0;
  CPageLink m_link;

  QPushButton* m_startButton = nullptr;
  QPushButton* m_stopButton = nullptr;
  QLabel* m_sendLabel = nullptr;
  QLabel* m_sendText = nullptr;
  QLabel* m_receiveLabel = nullptr;
  QLabel* m_receiveText = nullptr;
};
