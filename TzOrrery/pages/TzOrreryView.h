#pragma once

#include "TzOrrery/pages/PageBasesScope.h"

#include <QWidget>

#include <cstdint>
#include <functional>

#include "TzOrrery/session/TzView.h"

class CTzMachineItem;
class CTzOrreryDoc;
class QLabel;

// The right-hand page for no node, and for the nodes whose pages are not built yet: it shows
// the node's name and description and takes no values. The page bases derive from it: it
// is a view of the document from its construction until it is detached (a replaced page
// hears no more hints, and is deleted later).
class CTzOrreryView : public QWidget, public CTzView {
 public:
  // `placeholder`: shows the node's name and description (pages of their own show theirs).
  CTzOrreryView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent = nullptr,
                bool placeholder = true);
  ~CTzOrreryView() override;

  CTzOrreryDoc& GetDocument() const { return m_document; }
  CTzMachineItem* GetNode() const { return m_node; }
  // Stops hearing hints (the page is being replaced).
  void Detach();

  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  // A command of the tree or the menu (node menu entries, New, Edit, Delete); the page runs
  // it when it is its own. Called from the event loop, never inside a menu.
  virtual void OnCommand(int32_t commandId);
  // The page's first showing, once it is in the frame: it asks for its values here.
  virtual void OnInitialUpdate() {}
  virtual bool IsListPage() const { return false; }
  // A list command (sort keys, select all, invert, auto arrange): whether it is enabled
  // and checked on this page, and running it.
  virtual bool GetListCommandState(int32_t commandId, bool* checked) const;
  virtual void OnListCommand(int32_t commandId);
  // Whether a page command of the frame (Edit, Delete) applies to the page as it is now.
  virtual bool IsCommandEnabled(int32_t) const { return false; }
  // The keyboard focus comes to the page from the other pane (Ctrl+F6 forward, Alt+F6
  // backward); the page takes it as one control.
  virtual void EnterPane(bool forward);
  // Whether another node's page may take this one's place now. A page that keeps its place
  // (a field it cannot read) has told the user why.
  virtual bool MayLeave() { return true; }
  // The help context of the page (Shift+F1); 0 for none.
  virtual uint32_t GetHelpId() const { return 0; }
  // Told when the keyboard focus steps out of the page (Ctrl+F6 forward, Alt+F6 backward
  // past its last or first control): the frame that shows the page hands it on.
  void SetLeavePaneHandler(std::function<void(bool forward)> handler) { m_leavePane = std::move(handler); }

 protected:
  void LeavePane(bool forward) const;

 private:
  std::function<void(bool forward)> m_leavePane;
  CTzOrreryDoc& m_document;
  CTzMachineItem* const m_node;
  bool m_attached = true;
};
