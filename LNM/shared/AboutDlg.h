#pragma once

#include "LNM/shared/LnmSharedScope.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <string>

#include "common/desktop/LinkControls.h"

class CDibStatic;
class QLabel;

// The link programs' About box: the product's name and version, a legal notice, two
// pictures and two links, the web page and a mail address, which open through the desktop
// (never a shell). Its icon follows the link state through `stateIcon`, or is pushed to it
// by its program when that is left empty. The link engine and the link monitor each give it
// their own texts, pictures and control ids; every control is named by its id.
class CAboutDlg : public QDialog {
 public:
  static constexpr char kWebAddress[] = "https://www.example.com/linkwatch/";
  static constexpr char kMailAddress[] = "mailto:linkwatch@example.com";
  static constexpr int kIconRefreshMs = 100;

  struct Resources {
    std::string productName;
    std::string versionLine;  // formatted already: "Version 2.0.1.0"
    std::string legalNotice;
    QString picture;       // shown as it is
    QString smallPicture;  // magenta is see-through
    std::function<QIcon()> stateIcon;
    int dialogId = 100;
    int pictureId = 1361;
    int smallPictureId = 1077;
    int webLinkId = 1091;
    int mailLinkId = 1176;
    int groupId = 1309;
    int hiddenStaticIds[2] = {1310, 1055};
    int noticeId = 1073;
    int nameId = 1074;
    int versionId = 1075;
  };

  explicit CAboutDlg(Resources resources, QWidget* parent = nullptr);

  // Where links go; tests record instead of opening.
  using UrlOpener = std::function<void(const QUrl&)>;
  static void SetUrlOpener(UrlOpener opener);

  // The control of a dialog with this id (its object name), or null.
  template <class T = QWidget>
  static T* Control(const QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
  }

  bool IsOverLink() const { return m_links.IsOverLink(); }
  bool IconTimerRunning() const { return m_timer.isActive(); }
  // The timer's work: the icon follows the link state.
  void RefreshIcon();

 private:
  Resources m_resources;
  QLabel* m_webLink = nullptr;
  QLabel* m_mailLink = nullptr;
  CDibStatic* m_picture = nullptr;
  CDibStatic* m_smallPicture = nullptr;
  QTimer m_timer;
  qint64 m_iconKey = 0;
  CLinkControls m_links;
};
