/*
 * Turns drag data into parallel lists of titles and addresses, where equal indexes belong
 * together. Local shortcut files are tried first, each opened and searched for its address; the
 * dragged text is used only when no file gave one. Both lists are emptied at the start, so earlier
 * contents are lost.
 */
#include "TzOrrery/pages/DroppedUrls.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

namespace {

// A shortcut file bigger than this is not one.
constexpr qint64 kMaxShortcutBytes = 64 * 1024;

bool StartsWithNoCase(const QString& text, const char* prefix) {
  return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// The "URL" value of an Internet shortcut's [InternetShortcut] section; "" when none.
QString ShortcutUrl(const QString& path) {
  QFile file(path);
  // A file that cannot be opened or is over 64 KB counts as having no address, which bounds what a
  // drop can load.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxShortcutBytes) return QString();
  const QStringList lines = QString::fromUtf8(file.read(kMaxShortcutBytes)).split('\n');
  bool inSection = false;
  for (QString line : lines) {
    line = line.trimmed();
    if (line.startsWith('[')) {
      inSection = line.compare(QLatin1String("[InternetShortcut]"), Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection) continue;
    // The first equals sign splits the line, so URL=x?a=1 gives x?a=1; a line without one, or with
    // nothing before it, is skipped.
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) continue;
    if (line.left(equals).trimmed().compare(QLatin1String("URL"), Qt::CaseInsensitive) == 0) {
      return line.mid(equals + 1).trimmed();
    }
  }
  return QString();
}

}  // namespace

bool CDroppedUrls::Collect(const QMimeData& data, std::vector<std::string>* titles,
                           std::vector<std::string>* urls) {
  titles->clear();
  urls->clear();
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      if (!url.isLocalFile()) continue;
      const QString path = url.toLocalFile();
      if (!path.endsWith(QLatin1String(".url"), Qt::CaseInsensitive)) continue;
      const QString address = ShortcutUrl(path);
      if (address.isEmpty()) continue;
      const QString name = QFileInfo(path).fileName();
      // Cuts the four characters of the extension: News.url becomes News.
      titles->push_back(name.left(name.size() - 4).toStdString());
      urls->push_back(address.toStdString());
    }
  }
  if (titles->empty() && data.hasText()) {
    const QString text = data.text().trimmed();
    if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) {
      titles->push_back(text.toStdString());
      urls->push_back(text.toStdString());
    }
  }
  return !urls->empty();
}
