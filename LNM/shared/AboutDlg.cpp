/*
 * Builds the About box in the constructor from the texts, pictures and ids in Resources. When
 * m_links reports a link, the constructor's callback picks one of two fixed addresses and hands it
 * to Open, which uses the process-wide opener if one is set and the desktop otherwise. With a
 * state icon source, a timer keeps calling RefreshIcon, which touches the window only when the
 * icon has changed.
 */
#include "LNM/shared/AboutDlg.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <mutex>

#include "common/desktop/DibStatic.h"

namespace {

// Guards InstalledOpener. Both are function-local statics, built on first use, so a call made
// during static initialization finds them ready.
std::mutex& OpenerLock() {
  static std::mutex lock;
  return lock;
}

CAboutDlg::UrlOpener& InstalledOpener() {
  static CAboutDlg::UrlOpener opener;
  return opener;
}

void Open(const QUrl& url) {
  CAboutDlg::UrlOpener opener;
  {
    // The opener is copied under the lock and called after its release: an opener that calls
    // SetUrlOpener would otherwise deadlock, and one replaced during its own call stays alive in
    // the copy.
    std::lock_guard<std::mutex> lock(OpenerLock());
    opener = InstalledOpener();
  }
  if (opener) {
    opener(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

QLabel* LinkLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont underlined = label->font();
  underlined.setUnderline(true);
  label->setFont(underlined);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  label->setPalette(palette);
  return label;
}

}  // namespace

void CAboutDlg::SetUrlOpener(UrlOpener opener) {
  std::lock_guard<std::mutex> lock(OpenerLock());
  InstalledOpener() = std::move(opener);
}

CAboutDlg::CAboutDlg(Resources resources, QWidget* parent)
    : QDialog(parent), m_resources(std::move(resources)), m_links(this, [this](QWidget* link) {
        // The two pictures are watched as well, so whatever is not the mail label opens the web
        // page. m_mailLink is read when a link is used, so it may still be null here.
        Open(QUrl(QString::fromLatin1(link == m_mailLink ? kMailAddress : kWebAddress)));
      }) {
  // Control looks a widget up by its id in decimal, so the names set here and below must be
  // exactly that text.
  setObjectName(QString::number(m_resources.dialogId));
  setWindowTitle(QStringLiteral("About %1").arg(QString::fromStdString(m_resources.productName)));

  auto* name = new QLabel(QString::fromStdString(m_resources.productName), this);
  name->setObjectName(QString::number(m_resources.nameId));
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.4);
  name->setFont(bold);
  auto* version = new QLabel(QString::fromStdString(m_resources.versionLine), this);
  version->setObjectName(QString::number(m_resources.versionId));

  m_picture = new CDibStatic(this);
  m_picture->setObjectName(QString::number(m_resources.pictureId));
  m_picture->SetBitmap(m_resources.picture);
  m_smallPicture = new CDibStatic(this);
  m_smallPicture->setObjectName(QString::number(m_resources.smallPictureId));
  m_smallPicture->SetBitmap(m_resources.smallPicture, true, qRgb(255, 0, 255));

  m_webLink = LinkLabel(QString::fromLatin1(kWebAddress), this);
  m_webLink->setObjectName(QString::number(m_resources.webLinkId));
  // Shown without the "mailto:" that kMailAddress needs to be opened as a URL.
  m_mailLink = LinkLabel(QStringLiteral("linkwatch@example.com"), this);
  m_mailLink->setObjectName(QString::number(m_resources.mailLinkId));

  // Kept for the layout the monitor shares, and not shown.
  auto* group = new QGroupBox(this);
  group->setObjectName(QString::number(m_resources.groupId));
  group->hide();
  for (int id : m_resources.hiddenStaticIds) {
    auto* hidden = new QLabel(this);
    hidden->setObjectName(QString::number(id));
    hidden->hide();
  }

  auto* notice = new QPlainTextEdit(QString::fromStdString(m_resources.legalNotice), this);
  notice->setObjectName(QString::number(m_resources.noticeId));
  notice->setReadOnly(true);
  // The notice wraps at the box's width, so a sideways scroll bar would only take a line away.
  notice->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notice->setFixedHeight(84);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* grid = new QGridLayout;
  grid->addWidget(m_picture, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(version, 1, 1);
  auto* links = new QVBoxLayout;
  links->addWidget(new QLabel(QStringLiteral("Brambleworks"), this));
  links->addWidget(m_webLink);
  links->addWidget(m_mailLink);
  links->addStretch(1);
  grid->addLayout(links, 2, 1);
  grid->addWidget(m_smallPicture, 0, 2, Qt::AlignTop | Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(notice);
  layout->addWidget(buttons);

  for (QWidget* link : {static_cast<QWidget*>(m_webLink), static_cast<QWidget*>(m_mailLink),
                        static_cast<QWidget*>(m_picture), static_cast<QWidget*>(m_smallPicture)}) {
    m_links.Watch(link);
  }

  // A program that pushes its icon to the box gives no state icon: then there is no timer.
  if (m_resources.stateIcon) {
    // Sets the first icon at once instead of one timer interval later.
    RefreshIcon();
    m_timer.setInterval(kIconRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, &CAboutDlg::RefreshIcon);
    m_timer.start();
  }
}

void CAboutDlg::RefreshIcon() {
  if (!m_resources.stateIcon) return;
  const QIcon icon = m_resources.stateIcon();
  // Copies of one icon share a cache key, so an unchanged state costs no window update ten times a
  // second. A source that builds a new QIcon on each call gets a new key and an update each time.
  // m_iconKey starts at 0, the key of a null icon, so a null first icon changes nothing.
  if (icon.cacheKey() == m_iconKey) return;
  m_iconKey = icon.cacheKey();
  setWindowIcon(icon);
}
