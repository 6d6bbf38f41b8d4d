/*
 * Keeps the global ad strings in a list that is filled once from the engine's default ad site and
 * is then the page's own copy: adding, removing and importing change the list first and then send
 * all of it. An import reads and checks its whole file before anything is sent, joins entries for
 * the same host, merges the global strings into the list and hands the other entries to the ad
 * sites node below this page's node. The slots and the import share the list through m_strings,
 * which works on the widgets made in the constructor. Without a node the page can still be shown,
 * but it sends nothing.
 */
#include "TzOrrery/pages/form/AdDatabaseView.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include "TzOrrery/dialogs/AdDatabaseDateDlg.h"
#include "TzOrrery/dialogs/AdStringsEditor.h"
#include "TzOrrery/dialogs/LinkLabel.h"
#include "TzOrrery/pages/form/FormFields.h"
#include "TzOrrery/session/TzAdSitesItem.h"
#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzShellSeams.h"
#include "common/client/TzMessageBoxes.h"
#include "engine/proxy/records/AdSite.h"
#include "engine/proxy/records/AdSitesFile.h"
#include "platform/core/Clock.h"
#include "platform/core/MessageBox.h"

namespace {

// A fixed set that does not depend on the locale. It holds '\r', so trimming also takes the line
// ends of a CRLF file.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Only narrows the view: the result points into the caller's text and must not outlive it. A text
// of blanks alone comes back empty.
std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The sizes are compared first because this form of std::equal reads as many characters of `b` as
// `a` has. The casts matter too: std::tolower is undefined for a negative char, which bytes above
// 127 can be.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Compares with case. The search runs over the growing `to`, so repeats within `from` are dropped
// as well: {"ad"} with {"Ad", "x", "x"} gives {"ad", "Ad", "x"}.
void AppendMissing(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& token : from) {
    if (std::find(to.begin(), to.end(), token) == to.end()) to.push_back(token);
  }
}

}  // namespace

CAdDatabaseView::CAdDatabaseView(CTzOrreryDoc& document, CTzMachineItem* node, QWidget* parent)
    : CTzFormView(document, node, kTemplateId, parent) {
  std::string reportAddress;
  std::string downloadPage;
  // With no node there is no session to ask for settings, and both links below are built from
  // empty texts.
  if (node != nullptr) {
    const CManagerSettings& settings = node->GetSession().GetApp().Settings();
    reportAddress = settings.GetAdReportAddress();
    downloadPage = settings.GetAdDownloadPage();
  }
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("&URLs Containing these are Advertisements", this);
  auto* groupLayout = new QGridLayout(group);
  m_list = new QListWidget(group);
  // The list places each string by sort order, so a row number says nothing about when a string
  // was added.
  m_list->setSortingEnabled(true);
  m_newString = new QLineEdit(group);
  m_add = new QPushButton("&Add", group);
  m_remove = new QPushButton("&Remove", group);
  m_import = new QPushButton("&Import...", group);
  m_setDate = new QPushButton("&Set Date", group);
  // Stays out of sight and disabled until OnInitialUpdate finds the application in master mode.
  m_setDate->hide();
  m_setDate->setEnabled(false);
  auto* note = new QLabel("These strings are recognized as advertisements on all sites.", group);
  groupLayout->addWidget(m_newString, 0, 0);
  groupLayout->addWidget(m_add, 0, 1);
  // The list spans rows 1 to 4 and the buttons take rows 1 to 3; the stretch on row 4 takes the
  // spare height, so the buttons stay together at the top.
  groupLayout->addWidget(m_list, 1, 0, 4, 1);
  groupLayout->addWidget(m_remove, 1, 1);
  groupLayout->addWidget(m_import, 2, 1);
  groupLayout->addWidget(m_setDate, 3, 1);
  groupLayout->setRowStretch(4, 1);
  groupLayout->addWidget(note, 5, 0, 1, 2);
  layout->addWidget(group, 1);

  // Each link starts a line of its own, under the text that leads to it, and the texts wrap:
  // so no line is wider than the main window gives the page (which would crush the tree).
  const auto wrapped = [this](const char* text) {
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    return label;
  };
  m_report = new CLinkLabel(reportAddress, "mailto:" + reportAddress, this);
  layout->addWidget(wrapped("Send URLs containing unfiltered ads to"));
  auto* report = new QHBoxLayout();
  report->addWidget(m_report);
  report->addWidget(wrapped("and we'll add the URL to the list."), 1);
  layout->addLayout(report);
  m_download = new CLinkLabel(downloadPage, downloadPage, this);
  layout->addWidget(wrapped("Download the latest Ad Database by visiting:"));
  auto* download = new QHBoxLayout();
  download->addWidget(m_download);
  download->addStretch(1);
  layout->addLayout(download);
  layout->addWidget(wrapped("after downloading, select \"Import\" to add new URLs."));

  // Made only now because it takes the four finished widgets. The first UpdateButtons sets the
  // buttons for an empty list and field, before any signal does.
  m_strings = std::make_unique<CAdStringsEditor>(m_list, m_newString, m_add, m_remove);
  m_strings->UpdateButtons();
  connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
  connect(m_setDate, &QPushButton::clicked, this, [this] { OnSetDate(); });
  connect(m_newString, &QLineEdit::textChanged, this, [this] { m_strings->UpdateButtons(); });
  // Enter in the new string is "&Add", as the page's default button.
  connect(m_newString, &QLineEdit::returnPressed, this, [this] { OnAdd(); });
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_strings->UpdateButtons(); });
  form_fields::TabInLayoutOrder(this);
}

// Defaulted here and not in the header, where CAdStringsEditor is only declared: the unique_ptr
// needs the full type to delete it.
CAdDatabaseView::~CAdDatabaseView() = default;

// The page waits for a single answer, numbered 0. Expect(0) here and MarkReceived(0) in OnUpdate
// must use the same number, or AllReceived() would not tell when the list is filled.
void CAdDatabaseView::OnInitialUpdate() {
  BeginAwaiting();
  CTzFormView::OnInitialUpdate();
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  CTzMachine& session = node->GetSession();
  if (session.GetApp().IsMaster()) {
    m_setDate->setEnabled(true);
    m_setDate->show();
  }
  session.SendCode(kRequestDefault);
  Expect(0);
}

void CAdDatabaseView::OnUpdate(CTzView*, int32_t hint, const TzHintObject& object) {
  // Filled once; later changes of the global strings show when the page is shown again.
  if (AllReceived() || hint != kHintDefaultAdSite || object.record == nullptr) return;
  // A record of another type under the same hint is passed over, and the page goes on waiting.
  const auto* site = dynamic_cast<const CAdSite*>(object.record);
  if (site == nullptr) return;
  for (const std::string& text : site->m_urlSubstrings) m_strings->Append(text);
  MarkReceived(0);
  m_strings->UpdateButtons();
}

// Reached from the button and from Enter. Nothing is sent when the editor reports that it added
// nothing.
void CAdDatabaseView::OnAdd() {
  if (!m_strings->Add()) return;
  SendGlobalStrings();
}

void CAdDatabaseView::OnRemove() {
  if (!m_strings->Remove()) return;
  SendGlobalStrings();
}

// Sends the complete list in a fresh record, not the difference: a removed string is told to the
// engine by its absence.
void CAdDatabaseView::SendGlobalStrings() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  CAdSite site;
  site.SetStrings(m_strings->Strings());
  node->GetSession().SendObjectMessage(site, kSetDefault);
}

// Only adds, and sends nothing itself: the callers follow it with SendGlobalStrings. Painting is
// off during the loop, so a long import does not redraw the list for each string.
void CAdDatabaseView::MergeGlobalStrings(const std::vector<std::string>& strings) {
  m_list->setUpdatesEnabled(false);
  for (const std::string& text : strings) {
    if (!m_strings->Contains(text)) m_strings->Append(text);
  }
  m_list->setUpdatesEnabled(true);
}

// Looked up anew for each call instead of being kept, so no pointer to a child node can go stale.
// With no such child it returns null, and ImportSite then drops the entry.
CTzAdSitesItem* CAdDatabaseView::AdSitesNode() const {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return nullptr;
  for (size_t i = 0; i < node->GetChildCount(); ++i) {
    if (auto* sites = dynamic_cast<CTzAdSitesItem*>(node->GetChild(i))) return sites;
  }
  return nullptr;
}

void CAdDatabaseView::OnImport() {
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return;
  CTzOrreryAppBase& app = node->GetSession().GetApp();
  // The file dialog can run for a long time, and the page or the session may end meanwhile. This
  // guard and the QPointer below are taken before it opens and tested right after it, before any
  // member is used.
  const std::weak_ptr<void> session = node->GetSession().Guard();
  std::string start = app.Settings().GetAdImportDir();
  // The dialog starts at folder plus file name: "/data" becomes "/data/Corvantile.AdSites". With
  // no folder stored, it is the bare file name.
  if (!start.empty() && start.back() != '/') start += '/';
  start += kFileName;
  const QPointer<CAdDatabaseView> self(this);
  const std::string path = CTzShellSeams::GetOpenFileName("Import", start, kImportFilter);
  if (!self || session.expired() || app.IsQuitting() || path.empty()) return;
  // Stored before the file is read, so this happens even when the import then fails.
  app.Settings().SetAdImportDir(path);
  ImportPath(path);
}

// The path alone decides the format, not the content: a database file renamed to ".txt" is parsed
// as text. Both ways report failure here, so the user gets one box at most.
bool CAdDatabaseView::ImportPath(const std::string& path) {
  const bool isDatabase = QString::fromStdString(path).contains(".AdSites", Qt::CaseInsensitive);
  const bool imported = isDatabase ? ImportAdSitesFile(path) : ImportTextList(path);
  if (!imported) OpenManagerMessageBox(kImportFailed, tz::kMbIconExclamation);
  return imported;
}

bool CAdDatabaseView::ImportAdSitesFile(const std::string& path) {
  AdSitesContents contents;
  // The only failure of this method, and it comes before the first message. A missing node further
  // down still returns true: the file was readable, so no box is due.
  if (!ReadAdSitesFile(path, &contents)) return false;
  CTzMachineItem* node = GetNode();
  if (node == nullptr) return true;
  MergeGlobalStrings(contents.m_default.m_urlSubstrings);
  SendGlobalStrings();
  std::vector<ImportEntry> entries;
  entries.reserve(contents.m_sites.size());
  for (const CAdSite& site : contents.m_sites)
    entries.push_back(ImportEntry{site.m_host, site.m_urlSubstrings});
  for (const ImportEntry& entry : MergeByHost(entries)) ImportSite(entry);
  // Only a later date moves the engine's date on; the wire holds 32 signed bits.
  CTzMachine& session = node->GetSession();
  const int64_t listTime = contents.m_listTime;
  // Read as signed, like the number on the wire: a stored 0xFFFFFFFF counts as -1, so a list time
  // of 0 is already later. A list time of 2147483648 is one above the limit and leaves the date
  // alone.
  const int64_t current = static_cast<int32_t>(session.GetAdDatabaseTime());
  if (listTime > current && listTime <= std::numeric_limits<int32_t>::max()) {
    session.SendText(std::to_string(kSetListTime) + " " + std::to_string(listTime));
    // The session's own date moves at once, so importing the same file again finds no later date
    // and sends none.
    session.SetAdDatabaseTime(static_cast<uint32_t>(listTime));
  }
  return true;
}

bool CAdDatabaseView::ImportTextList(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  // readAll has no failure result of its own, so a read that broke off shows only here. Without
  // this test a partial file would be imported as if it were whole.
  if (file.error() != QFileDevice::NoError) return false;
  std::vector<ImportEntry> entries;
  if (!ParseTextList(bytes.toStdString(), &entries)) return false;
  SendImport(MergeByHost(entries));
  return true;
}

// Two passes put the global strings first wherever "*" stood in the file. The entries come from
// MergeByHost, which leaves one "*" at most, so the global list is sent at most once.
void CAdDatabaseView::SendImport(const std::vector<ImportEntry>& entries) {
  for (const ImportEntry& entry : entries) {
    if (entry.name != kGlobalName) continue;
    MergeGlobalStrings(entry.tokens);
    SendGlobalStrings();
  }
  for (const ImportEntry& entry : entries) {
    if (entry.name != kGlobalName) ImportSite(entry);
  }
}

// A host that is already stored is changed through a copy of its record; a new one goes to the
// node with its tokens as they are. For a stored host the two flag words are taken out:
// {"sub-http", "/banner/"} sets m_subHttp and merges only "/banner/". Flags are only switched on
// here, so an import that lacks them leaves them as they were.
void CAdDatabaseView::ImportSite(const ImportEntry& entry) {
  CTzAdSitesItem* sites = AdSitesNode();
  if (sites == nullptr) return;
  for (size_t i = 0; i < sites->GetRecordCount(); ++i) {
    const auto* stored = dynamic_cast<const CAdSite*>(sites->GetRecord(i));
    if (stored == nullptr || !SameNoCase(stored->m_host, entry.name)) continue;
    CAdSite copy(*stored);
    std::vector<std::string> strings;
    for (const std::string& token : entry.tokens) {
      if (SameNoCase(token, "sub-http")) {
        copy.m_subHttp = true;
      } else if (SameNoCase(token, "skip-globals")) {
        copy.m_skipGlobals = true;
      } else {
        strings.push_back(token);
      }
    }
    copy.MergeStrings(strings);
    sites->Change(copy);
    return;
  }
  sites->ImportAdSite(entry.name, entry.tokens);
}

// An entry is "name: token token", and a backslash at the end of a line carries it on to the next.
// "host: a b \" followed by "c" gives one entry, host, with a, b and c. On false, `entries` may
// already hold the entries before the long line, so the caller must drop them.
bool CAdDatabaseView::ParseTextList(const std::string& text, std::vector<ImportEntry>* entries) {
  bool open = false;
  ImportEntry entry;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    if (end == std::string::npos) end = text.size();
    // Measured before trimming, so blanks and a '\r' count. A line of exactly 65536 bytes still
    // passes.
    if (end - position > kMaxLineBytes) return false;
    std::string_view line = TrimRight(TrimLeft(std::string_view(text).substr(position, end - position)));
    position = end + 1;
    // Skipped inside a continued entry too, without ending it.
    if (line.empty() || line.front() == '#') continue;
    std::string_view rest;
    if (!open) {
      // The first colon ends the name: "a:80: x" gives the name "a" with the tokens "80:" and "x".
      // Outside an entry, a line with no colon is ignored.
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      entry.name = std::string(line.substr(0, colon));
      entry.tokens.clear();
      rest = line.substr(colon + 1);
      open = true;
    } else {
      rest = line;
    }
    rest = TrimLeft(rest);
    // The line is already trimmed on the right, so a backslash followed by blanks still counts as
    // the last character.
    const bool continues = !rest.empty() && rest.back() == '\\';
    if (continues) rest.remove_suffix(1);
    for (;;) {
      rest = TrimLeft(rest);
      if (rest.empty()) break;
      // Only a space parts tokens. Other blanks next to it are trimmed away, so "a \tb" gives "a"
      // and "b", while "a\tb" stays one token.
      const size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) {
        entry.tokens.emplace_back(rest);
        break;
      }
      entry.tokens.emplace_back(TrimRight(rest.substr(0, blank)));
      rest = rest.substr(blank + 1);
    }
    if (!continues) {
      // An entry with no tokens is kept as well. The moved-from entry is then replaced by a fresh
      // one, so the next name starts from a known state.
      entries->push_back(std::move(entry));
      entry = ImportEntry{};
      open = false;
    }
  }
  return true;
}

// "Host" with {a}, "*" with {x} and "HOST" with {a, b} become "Host" with {a, b} and "*" with {x}:
// the first spelling of the name stays.
std::vector<CAdDatabaseView::ImportEntry> CAdDatabaseView::MergeByHost(
    const std::vector<ImportEntry>& entries) {
  std::vector<ImportEntry> merged;
  for (const ImportEntry& entry : entries) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const ImportEntry& seen) {
      return seen.name == kGlobalName || entry.name == kGlobalName ? seen.name == entry.name
                                                                   : SameNoCase(seen.name, entry.name);
    });
    if (same == merged.end()) {
      // Added empty and filled by AppendMissing below, so repeats within a single entry go too.
      // The iterator is taken again because push_back may move the elements.
      merged.push_back(ImportEntry{entry.name, {}});
      same = merged.end() - 1;
    }
    AppendMissing(same->tokens, entry.tokens);
  }
  return merged;
}

void CAdDatabaseView::OnSetDate() {
  CTzMachineItem* node = GetNode();
  // Tested again here, because this public method can be called without the button that master
  // mode reveals.
  if (node == nullptr || !node->GetSession().GetApp().IsMaster()) return;
  CTzMachine& session = node->GetSession();
  const int64_t now = tz::WallTime();
  const int32_t seconds = static_cast<int32_t>(now);
  // Unlike an import, this sends the present time without comparing it with the stored date, so it
  // can also move that date back.
  session.SendText(std::to_string(kSetListTime) + " " + std::to_string(seconds));
  session.SetAdDatabaseTime(static_cast<uint32_t>(seconds));
  auto* dialog = new CAdDatabaseDateDlg(window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The end of the session rejects it, which deletes it.
  session.AddDialog(dialog);
  // Filled before it opens. open() returns at once, so the page does not wait for the dialog.
  dialog->SetValues(CAdDatabaseDateDlg::FormatDate(seconds), seconds);
  dialog->open();
}
