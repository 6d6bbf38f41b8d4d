#pragma once

#include <cstdint>

#include "TzOrrery/TzOrreryView.h"

// A form page: asks the engine for its values when it is first shown and stays undrawn
// until every reply it waits for has come, so the user never sees half-filled controls.
// Each request the page sends sets one expected bit (0 for the first, 1 for the second...);
// each reply sets its received bit.
class CTzFormView : public CTzOrreryView {
 public:
  CTzFormView(CTzOrreryDoc& document, CTzMachineItem* node, uint32_t templateId, QWidget* parent = nullptr);

  // The first showing: the node's request; derived pages then send their own.
  void OnInitialUpdate() override;
  uint32_t GetHelpId() const override { return m_templateId; }
  void OnCommand(int32_t commandId) override;

  uint32_t GetExpected() const { return m_expected; }
  uint32_t GetReceived() const { return m_received; }
  bool AllReceived() const { return m_received == m_expected; }
  // How many times the page was released for drawing after its replies came.
  int GetDrawCount() const { return m_drawCount; }

 protected:
  // Holds drawing off and forgets earlier replies.
  void BeginAwaiting();
  void Expect(int bit) { m_expected |= 1u << bit; }
  // A reply came; the last awaited one lets the page be drawn.
  void MarkReceived(int bit);
  // Moves the focus inside the page; past its last (or first) control, to the other pane.
  void MovePaneFocus(bool forward);

 private:
  const uint32_t m_templateId;
  uint32_t m_received = 0;
  uint32_t m_expected = 0;
  int m_drawCount = 0;
};
