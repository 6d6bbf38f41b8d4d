/*
 * Edits a working copy of the toolbar's button ids, m_buttons, and shows it in the right list; the
 * left list offers what can still be added. A button handler changes the copy and calls Apply,
 * which hands it to the frame, reads back what the frame took and refills both lists. Row n of the
 * right list therefore stands for m_buttons[n], and the handlers depend on that match. Refilling
 * disturbs the selection, so the handlers that move or insert an entry select it again afterwards.
 */
#include "TzOrrery/frame/ToolBarCustomizeDlg.h"
#include "TzOrrery/pages/form/FormFields.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "TzOrrery/frame/MainFrame.h"
#include "TzOrrery/frame/TzOrreryApp.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "platform/core/StringTable.h"

namespace {

constexpr uint32_t kHelpId = 228;
// The toolbar's own button size: the lists show each button as the toolbar does.
constexpr int kIconSide = 16;

// The string of a command may hold two parts split by a line break, and the second is the button's
// name: "a\nb" gives "b". A string without a break is used whole. Id 0 stands for a separator and
// has no string to load.
QString ButtonName(int32_t id) {
  if (id == 0) return QObject::tr("Separator");
  const QString text = QString::fromStdString(tz::LoadString(static_cast<uint32_t>(id)));
  const qsizetype split = text.indexOf('\n');
  return split < 0 ? text : text.mid(split + 1);
}

// The id travels with the item in its user data, where Insert reads it back. The item has no owner
// until the caller adds it to a list. A separator, or an id for which the frame has no command,
// goes without an icon.
QListWidgetItem* MakeItem(CMainFrame& frame, int32_t id) {
  auto* item = new QListWidgetItem(ButtonName(id));
  item->setData(Qt::UserRole, id);
  if (QAction* action = id != 0 ? frame.GetCommand(id) : nullptr) item->setIcon(action->icon());
  return item;
}

}  // namespace

CToolBarCustomizeDlg::CToolBarCustomizeDlg(CMainFrame& frame, QWidget* parent)
    : QDialog(parent), m_frame(frame), m_buttons(frame.GetToolBarButtons()) {
  setWindowTitle(QString::fromStdString(tz::LoadString(orrery_strings::kCustomizeCaption)));
  m_available = new QListWidget(this);
  m_current = new QListWidget(this);
  for (QListWidget* list : {m_available, m_current}) {
    list->setIconSize(QSize(kIconSide, kIconSide));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  auto* insert = new QPushButton(tr("&Add ->"), this);
  m_remove = new QPushButton(tr("<- &Remove"), this);
  auto* up = new QPushButton(tr("Move &Up"), this);
  auto* down = new QPushButton(tr("Move &Down"), this);
  auto* reset = new QPushButton(tr("R&eset"), this);
  connect(insert, &QPushButton::clicked, this, [this] { Insert(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { Remove(); });
  connect(up, &QPushButton::clicked, this, [this] { MoveUp(); });
  connect(down, &QPushButton::clicked, this, [this] { MoveDown(); });
  connect(reset, &QPushButton::clicked, this, [this] { Reset(); });
  // Remove is greyed while About is selected, matching the refusal in Remove itself. The range
  // test covers row -1, which the list reports when it is emptied or nothing is selected; the
  // button is then enabled, but Remove does nothing.
  connect(m_current, &QListWidget::currentRowChanged, this, [this](int row) {
    const bool about = row >= 0 && row < static_cast<int>(m_buttons.size()) &&
                       m_buttons[static_cast<size_t>(row)] == CMainFrame::kCmdAbout;
    m_remove->setEnabled(!about);
  });

  auto* grid = new QGridLayout;
  // A label shows its mnemonic (rather than a bare '&') only with a buddy to take the focus.
  auto* availableLabel = new QLabel(tr("A&vailable buttons:"), this);
  availableLabel->setBuddy(m_available);
  auto* currentLabel = new QLabel(tr("&Toolbar buttons:"), this);
  currentLabel->setBuddy(m_current);
  grid->addWidget(availableLabel, 0, 0);
  grid->addWidget(currentLabel, 0, 2);
  grid->addWidget(m_available, 1, 0);
  auto* middle = new QVBoxLayout;
  middle->addWidget(insert);
  middle->addWidget(m_remove);
  middle->addStretch(1);
  grid->addLayout(middle, 1, 1);
  grid->addWidget(m_current, 1, 2);
  auto* right = new QVBoxLayout;
  right->addWidget(up);
  right->addWidget(down);
  right->addWidget(reset);
  right->addStretch(1);
  grid->addLayout(right, 1, 3);

  // There is no Cancel: each change has already reached the frame, so closing the dialog keeps it.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
    if (CTzOrreryApp* app = m_frame.GetApp()) app->WinHelp(kHelpId);
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  form_fields::TabInLayoutOrder(this);
  // Fill comes before FitLists, which measures the rows and would find none in empty lists.
  Fill();
  FitLists();
}

void CToolBarCustomizeDlg::FitLists() {
  // Between them the two lists hold every button of the full toolbar once: each list is made
  // wide enough for the longest name beside a scroll bar, and tall enough for the full
  // toolbar's rows, so that no name is cut and the toolbar as shipped needs no scrolling.
  int widest = 0;
  int rowHeight = 0;
  // Both lists are measured before either is sized, so they come out equal whichever one holds the
  // longest name, and a button moved across still fits.
  for (QListWidget* list : {m_available, m_current}) {
    widest = std::max(widest, list->sizeHintForColumn(0));
    for (int row = 0; row < list->count(); ++row) rowHeight = std::max(rowHeight, list->sizeHintForRow(row));
  }
  const int rows = static_cast<int>(CMainFrame::FullToolBarButtons().size());
  for (QListWidget* list : {m_available, m_current}) {
    const int frame = 2 * list->frameWidth();
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    // With a widest name of 120, a frame of 1 on each side, a scroll bar of 16 and no spacing, the
    // width is 120 + 2 + 16 = 138. Rows 20 high for 30 buttons give a height of 602.
    list->setMinimumSize(widest + frame + scrollBar + 2 * list->spacing(), rowHeight * rows + frame);
  }
}

// Rebuilds both lists from m_buttons. The selected row is noted first, because clearing the list
// loses it.
void CToolBarCustomizeDlg::Fill() {
  const int currentRow = m_current->currentRow();
  m_available->clear();
  m_current->clear();
  // The separator is put in front by hand and skipped in the loop below. It stays on offer however
  // many the toolbar has, so it can be added repeatedly, while another button leaves this list
  // once it is in use.
  m_available->addItem(MakeItem(m_frame, 0));
  for (const int32_t id : CMainFrame::FullToolBarButtons()) {
    if (id != 0 && std::find(m_buttons.begin(), m_buttons.end(), id) == m_buttons.end()) {
      m_available->addItem(MakeItem(m_frame, id));
    }
  }
  for (const int32_t id : m_buttons) m_current->addItem(MakeItem(m_frame, id));
  m_available->setCurrentRow(0);
  // The old row is cut to the new length: after the last of five rows is removed, row 4 becomes
  // row 3. With nothing selected before, -1 stays -1.
  m_current->setCurrentRow(std::min(currentRow, m_current->count() - 1));
}

// The buttons are read back because the frame has the last word on what the toolbar holds. Without
// this the rows could differ from m_buttons, and later edits would hit the wrong entry.
void CToolBarCustomizeDlg::Apply() {
  m_frame.SetToolBarButtons(m_buttons);
  m_buttons = m_frame.GetToolBarButtons();
  Fill();
}

// Puts the chosen button in front of the selected one, or at the end when none is selected. With
// row 2 selected, the new button becomes entry 2 and the old one moves to 3.
void CToolBarCustomizeDlg::Insert() {
  QListWidgetItem* item = m_available->currentItem();
  if (item == nullptr) return;
  const int32_t id = item->data(Qt::UserRole).toInt();
  const int row = m_current->currentRow();
  const size_t at = row < 0 ? m_buttons.size() : static_cast<size_t>(row);
  m_buttons.insert(m_buttons.begin() + static_cast<std::ptrdiff_t>(at), id);
  Apply();
  // The new button is selected, so the next insertion lands in front of it.
  m_current->setCurrentRow(static_cast<int>(at));
}

// About is refused here as well as by the greyed button, since this method is public and can be
// called without it. After a removal the selection stays at the same row, now the following
// button, or moves to the new last row.
bool CToolBarCustomizeDlg::Remove() {
  const int row = m_current->currentRow();
  if (row < 0 || row >= static_cast<int>(m_buttons.size())) return false;
  if (m_buttons[static_cast<size_t>(row)] == CMainFrame::kCmdAbout) return false;
  m_buttons.erase(m_buttons.begin() + row);
  Apply();
  return true;
}

// Row 0 has nothing above it and -1 means no selection; both leave the toolbar alone. The
// selection follows the moved button, so repeated clicks carry it further up.
void CToolBarCustomizeDlg::MoveUp() {
  const int row = m_current->currentRow();
  if (row <= 0 || row >= static_cast<int>(m_buttons.size())) return;
  std::swap(m_buttons[static_cast<size_t>(row)], m_buttons[static_cast<size_t>(row) - 1]);
  Apply();
  m_current->setCurrentRow(row - 1);
}

// The last row is refused, as row + 1 would lie past the end. With three buttons, rows 0 and 1 can
// move and row 2 cannot.
void CToolBarCustomizeDlg::MoveDown() {
  const int row = m_current->currentRow();
  if (row < 0 || row + 1 >= static_cast<int>(m_buttons.size())) return;
  std::swap(m_buttons[static_cast<size_t>(row)], m_buttons[static_cast<size_t>(row) + 1]);
  Apply();
  m_current->setCurrentRow(row + 1);
}

// The working copy is replaced whole, so earlier additions, removals and moves are lost at once.
void CToolBarCustomizeDlg::Reset() {
  m_buttons = CMainFrame::DefaultToolBarButtons();
  Apply();
}
