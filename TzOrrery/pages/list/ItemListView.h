#pragma once

#include "TzOrrery/pages/list/ListPagesScope.h"

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QTreeWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TzOrrery/pages/TzOrreryView.h"
#include "TzOrrery/pages/list/UrlIconEntry.h"
#include "TzOrrery/session/ManagerSettings.h"

class CMenuItemList;
class CTzMessage;
class CTzObject;
class CTzOrreryAppBase;
class QMenu;

// A list page: one report row per record of the node. The list's column widths, column
// order and sort order live in the manager's settings under the list's name; rows keep only
// their record's object id and find the record in the node when they use it, since the
// node may free a record while a dialog or a menu of the page runs.
//
// A page whose records the user edits (the site lists, filter sites, ad sites, the schedule)
// gives its traits to SetRecordTraits: then this class runs its New, Edit and Delete (the
// frame's commands, the context menu, Enter, Del and the opening of a row) and follows the
// node's hints for its rows; the page gives only the new record and the row. A record is
// edited in the dialog of its kind (RecordDialogs), the one the node's New opens too.
class CItemListView : public CTzOrreryView {
 public:
  // Compares two rows' records; `param` holds the column in its low 31 bits and the
  // descending flag in bit 31.
  using CompareFunction = int (*)(const CTzObject& a, const CTzObject& b, uint32_t param);
  static constexpr uint32_t kDescending = 0x80000000u;
  // The compare functions' text order: case ignored.
  static int CompareNoCase(const std::string& a, const std::string& b);

  // Sort keys, shared by every list page.
  enum SortKey : int32_t {
    kSortCreation = 1,
    kSortLastAccess = 2,
    kSortName = 3,
    kSortUrl = 4,
    kSortNextRun = 5,
    kSortLastRun = 6,
    kSortDescription = 7,
    kSortStatus = 11,
  };
  // Stock images, after the page's own ones.
  enum StockImage : int32_t { kStockWebPage = 0, kStockOtherFile = 8, kStockHost = 9, kStockCount = 10 };
  // The bits of the list style value (View "List") that the list pages follow.
  enum ListStyle : int32_t {
    kGridLines = 0x01,
    kTrackSelect = 0x08,
    kHeaderDragDrop = 0x10,
    kFullRowSelect = 0x20,
    kSingleClickActivate = 0x40,
    kTwoClickActivate = 0x80,
  };

  // The context menu's commands of a page that edits its records.
  struct RecordCommands {
    int32_t edit;
    int32_t create;
    int32_t remove;
  };
  // The node's hints for the page's records.
  struct RecordHints {
    int32_t added;
    int32_t changed;
    int32_t deleted;
  };
  // Where a page adds its own entries to the record menu: after New, and (with a row under
  // the menu) after Delete.
  enum class MenuPlace { kAfterNew, kAfterDelete };
  static constexpr char kNoLongerExists[] = "This item no longer exists on the engine; nothing was changed.";

  CItemListView(CTzOrreryDoc& document, CTzMachineItem* node, std::string listName,
                std::vector<uint32_t> pageImages, int32_t defaultSortKey, CompareFunction compare,
                uint32_t helpId, QWidget* parent = nullptr);
  ~CItemListView() override;

  bool IsListPage() const override { return true; }
  uint32_t GetHelpId() const override { return m_helpId; }
  bool GetListCommandState(int32_t commandId, bool* checked) const override;
  // Edit with exactly one selected row, Delete with at least one, on the pages that take them.
  bool IsCommandEnabled(int32_t commandId) const override;
  void OnListCommand(int32_t commandId) override;
  void OnCommand(int32_t commandId) override;
  void OnUpdate(CTzView* sender, int32_t hint, const TzHintObject& object) override;

  QTreeWidget* GetList() const { return m_list; }
  int32_t GetArrangeBy() const { return m_arrangeBy; }
  bool IsSortReversed() const;
  bool IsAutoArrange() const;
  // The column that shows the sort arrow (-1: none).
  int GetArrowColumn() const { return m_arrowColumn; }

  void InsertListColumn(int position, const std::string& caption, int defaultWidth);
  void SetColumnText(QTreeWidgetItem* row, int column, const std::string& text);
  // Takes the node's kept messages, restores the column order and asks for the node's data.
  void FillFromNode();
  // The row of the record with that id, or null; `record` receives the node's record.
  QTreeWidgetItem* FindItemByRecord(uint32_t id, CTzObject** record = nullptr) const;
  // The node's record of a row, or null when the node no longer holds it.
  CTzObject* RecordOf(const QTreeWidgetItem* row) const;
  uint32_t IdOf(const QTreeWidgetItem* row) const;
  void RemoveItemByRecord(uint32_t id);
  void SortByKey(int32_t key);
  // A header click on a column.
  void OnHeaderClicked(int column);
  // Selected rows in list order.
  std::vector<QTreeWidgetItem*> SelectedRows() const;

  // Builds a popup of the items and runs it at `globalPoint`; the chosen command reaches
  // OnCommand from the event loop, after the menu has closed. Returns the chosen id or 0.
  int32_t TrackItemMenu(const QPoint& globalPoint, const CMenuItemList& items);
  QMenu* GetLastMenu() const { return m_menu; }
  // From the mouse: the cursor and the row under it; from the keyboard: the focused row's
  // corner, else (5, 5) of the list. `row` gets the row (null for none).
  QPoint GetMenuPoint(bool fromMouse, QTreeWidgetItem** row) const;
  // The small image of a URL and its type text; as a page: host or web-page image.
  int32_t GetUrlImage(const std::string& url, std::string* typeText, bool asPage);
  QIcon GetImage(int32_t index) const;
  int32_t GetStockBase() const { return m_stockBase; }

  // Virtual slots of the list pages. On a page that edits its records the menu is "&Edit"
  // (the default, with one row selected under it), "&New..." and, over a row, "&Delete";
  // opening a row and Enter edit it, Del deletes the selected rows. Other pages show no menu
  // and take no key unless they say otherwise.
  virtual int32_t GetColumnSortKey(int column) const;
  virtual void OnKeptMessage(const CTzMessage& message);
  // fromMouse false: Shift+F10.
  virtual void ShowContextMenu(bool fromMouse);
  virtual void OpenItem(QTreeWidgetItem* row);
  // Enter and Del in the list; true when taken.
  virtual bool OnListKey(int key);
  // Whether the page edits and deletes its rows through the frame's Edit and Delete.
  virtual bool TakesEdit() const { return m_commands.has_value(); }
  virtual bool TakesDelete() const { return m_commands.has_value(); }
  bool CanEdit() const { return SelectedRows().size() == 1; }
  // A row activated by the mouse as the list style says (a double click, or one or two
  // clicks); the row is opened from the event loop, after the mouse's own handling.
  void ActivateRow(QTreeWidgetItem* row);

  // Drag and drop (the list forwards its events here); the effect 0 none, 1 copy, 2 move.
  int OnDragEnter(const QMimeData& data, Qt::KeyboardModifiers modifiers);
  int OnDragOver(Qt::KeyboardModifiers modifiers);
  void OnDragLeave();
  // True when the URLs were taken (they go to the node from the event loop).
  bool OnDrop(const QMimeData& data, Qt::KeyboardModifiers modifiers);

 protected:
  // Fills a row's cells from its record.
  virtual void FillRow(QTreeWidgetItem* row, const CTzObject& record) = 0;
  // The record editing of the page; see the class comment.
  void SetRecordTraits(const RecordCommands& commands, const RecordHints& hints);
  // The empty record that New hands to the node (which opens its dialog).
  virtual std::unique_ptr<CTzObject> MakeNewRecord() const { return nullptr; }
  // The page's own entries in its record menu, at `place`.
  virtual void AddMenuItems(CMenuItemList& items, MenuPlace place);
  // Edits the one selected row's record on a copy; the node's record changes only with the
  // engine's notice.
  void EditSelected();
  void DeleteSelected();
  void NewRecord();
  // Adds the record's row; after a notification, sorts again when AutoArrange is on.
  QTreeWidgetItem* AddRecordRow(const CTzObject& record, bool fromNotification);
  // A row per record of the node, one sort, focus to row 0.
  void FillRows();
  void RewriteRow(const CTzObject& record);
  // The list-style value of the Options sheet, applied to the control.
  void ApplyListStyle();
  CTzOrreryAppBase* App() const;
  CManagerSettings& Settings() { return m_settings; }
  // Posts a command to the page, run from the event loop if the page still exists.
  void PostCommand(int32_t commandId);

 private:
  void SortRows(uint32_t param);
  // Widens the columns whose width the user has not set to what the given cells need.
  void FitColumns(const QModelIndex& parent, int firstRow, int lastRow, int firstColumn, int lastColumn);
  void ShowArrow(int column);
  int ColumnOfKey(int32_t key) const;
  // The node's hints for the page's records: rows added, rewritten and removed.
  void OnRecordHint(int32_t hint, const TzHintObject& object);

  CManagerSettings m_settings;
  const std::string m_listName;
  const CompareFunction m_compare;
  const int32_t m_defaultSortKey;
  const uint32_t m_helpId;
  int32_t m_arrangeBy = 0;
  QTreeWidget* m_list = nullptr;
  std::vector<QIcon> m_images;
  int32_t m_stockBase = 0;
  int m_arrowColumn = -1;
  std::vector<int> m_defaultWidths;
  // "Column %d Width" of a column that follows its header and its cells.
  static constexpr int kFittedWidth = -1;
  // Per column: the user has set no width, so the column follows its header and its cells.
  std::vector<bool> m_fitWidths;
  // Set while the page sizes its columns itself.
  bool m_sizingColumns = false;
  std::vector<CUrlIconEntry> m_urlImages;
  bool m_dragHasUrls = false;
  int m_dropEffect = 0;
  QPointer<QMenu> m_menu;
  std::optional<RecordCommands> m_commands;
  RecordHints m_hints{};
};
