#pragma once

#include "TzOrrery/pages/form/FormPagesScope.h"

#include <QMargins>

#include <cstdint>

#include "TzOrrery/pages/TzOrreryView.h"

class QLabel;
class QTimer;

// A form page: asks the engine for its values when it is first shown and stays disabled,
// under a line that says it waits for the engine, until every reply it waits for has come:
// the user never works with half-filled controls, and never sees another page's pixels in
// its place. Each request the page sends sets one expected bit (0 for the first, 1 for the
// second...); each reply sets its received bit.
//
// While it waits its fields are blank (a value shows once the engine has sent it, never the
// page's own default in its place), and a page still waiting has nothing to save or check.
// The wait is bounded by the session's reply bound: an engine that stops answering is given
// up with a message, as one that does not answer the login is.
class CTzFormView : public CTzOrreryView {
 public:
  CTzFormView(CTzOrreryDoc& document, CTzMachineItem* node, uint32_t templateId, QWidget* parent = nullptr);

  // The first showing: the node's request; derived pages then send their own.
  void OnInitialUpdate() override;
  uint32_t GetHelpId() const override { return m_templateId; }
  // Next Pane and Previous Pane with the focus in the page: the next (previous) control, as
  // Tab (Shift+Tab) would go; past the last (first) control, the other pane.
  void OnCommand(int32_t commandId) override;
  // From the other pane: the first control going forward, the last going backward.
  void EnterPane(bool forward) override;
  // Not while a field's refusal is being read, nor with a field that cannot be read: the
  // page stays, the field focused, and the user is told once.
  bool MayLeave() override;

  uint32_t GetExpected() const { return m_expected; }
  uint32_t GetReceived() const { return m_received; }
  bool AllReceived() const { return m_received == m_expected; }
  // How many times the page was released after its replies came.
  int GetDrawCount() const { return m_drawCount; }
  // The line shown above the disabled page while it waits; null before it first waited.
  QLabel* GetWaitingLine() const { return m_waitingLine; }

 protected:
  // Disables the page under its waiting line, blanks its fields, forgets earlier replies and
  // starts the bound of the wait.
  void BeginAwaiting();
  void Expect(int bit) { m_expected |= 1u << bit; }
  // A reply came; the last awaited one lets the page be drawn.
  void MarkReceived(int bit);
  void MovePaneFocus(bool forward);
  // Whether the fields the page sends can be read; the first that cannot is told.
  virtual bool CanReadFields() { return true; }
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowWaitingLine(bool on);
  void BlankFields();
  // The bound passed with replies missing.
  void OnRepliesOverdue();

  const uint32_t m_templateId;
  QLabel* m_waitingLine = nullptr;
  QTimer* m_bound = nullptr;
  QMargins m_margins;  // the page's own, while the line takes the top
  uint32_t m_received = 0;
  uint32_t m_expected = 0;
  int m_drawCount = 0;
};
