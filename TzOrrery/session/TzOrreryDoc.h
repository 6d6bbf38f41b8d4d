#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <cstdint>
#include <string>
#include <vector>

#include "TzOrrery/session/TzView.h"

// Document hints. The nodes' own hints (101 to 352) are listed with the nodes.
enum TzDocumentHint : int32_t {
  kHintListStyleChanged = 8,
  kHintTooltipsChanged = 9,
  kHintMessage = 100,  // a received message for the tree's nodes
  kHintDisconnect = 111,
  kHintConnect = 112,
  kHintMayClose = 116,  // the main window is about to close: a view may clear the may-close flag
  kHintSelectListDownload = 117,
  kHintOpenListDownload = 118,
};

// The manager's document: it holds no data and is the hub through which the tree, the
// nodes and the pages tell each other of changes. Its title is the connected engine's name.
class CTzOrreryDoc {
 public:
  CTzOrreryDoc();
  CTzOrreryDoc(const CTzOrreryDoc&) = delete;
  CTzOrreryDoc& operator=(const CTzOrreryDoc&) = delete;

  // A view stays registered until it removes itself (before it goes).
  void AddView(CTzView* view);
  void RemoveView(CTzView* view);

  // Tells every view but `sender`, in the order they were added. A view removed while the
  // hint goes round is not told any more; one added meanwhile is told from the next hint.
  void UpdateAllViews(CTzView* sender, int32_t hint, const TzHintObject& object = TzHintObject{});

  // Raises kHintMayClose with the flag set and returns whether it is still set.
  bool CanClose();
  bool GetMayClose() const { return m_mayClose; }
  void SetMayClose(bool mayClose) { m_mayClose = mayClose; }

  // The tree is being filled: it waits for the connection and the login. Drops wait for it.
  bool IsPopulating() const { return m_populating; }
  void SetPopulating(bool populating) { m_populating = populating; }

  // The engine's name, or "Not Connected" for an empty text.
  void SetTitle(const std::string& title);
  const std::string& GetTitle() const { return m_title; }

 private:
  std::vector<CTzView*> m_views;
  bool m_mayClose = true;
  bool m_populating = false;
  std::string m_title;
};
