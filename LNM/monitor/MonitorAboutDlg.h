#pragma once

#include <functional>
#include <string>

#include <QDialog>

class CLnmMonitorApp;
class QLabel;

// The monitor's About box: product name, version, legal notice, two pictures and two links
// (the maker's page and mail). Its small icon is the tray's, pushed to it while it is open.
// Controls carry their ids as object names.
class CMonitorAboutDlg : public QDialog {
 public:
  static constexpr char kWebLink[] = "https://www.brambleworks.example/linkwatch";
  static constexpr char kMailLink[] = "mailto:linkwatch@brambleworks.example";

  explicit CMonitorAboutDlg(CLnmMonitorApp& app, QWidget* parent = nullptr);

  // Shows the box modally, registered with the application while it is open.
  static void Run(CLnmMonitorApp& app);

  // Where the links go; tests record them instead of opening anything.
  using LinkOpener = std::function<void(const std::string& url)>;
  static void SetLinkOpener(LinkOpener opener);
  // Called with each box as it opens (tests take its picture and close it).
  static void SetOpenHook(std::function<void(CMonitorAboutDlg&)> hook);

  void OpenLink(const std::string& url);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* m_webLink = nullptr;
  QLabel* m_mailLink = nullptr;
  QLabel* m_logo = nullptr;
  QLabel* m_picture = nullptr;
};
