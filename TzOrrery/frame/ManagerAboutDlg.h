#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <QDialog>

#include <string>
#include <vector>

#include "common/desktop/LinkControls.h"

class CDibStatic;
class CTzOrreryApp;
class QLabel;
class QPlainTextEdit;

// The About box: the manager's version, the connected engine's version (taken when the box
// is made), the legal warning, and the makers' pictures and link, each opening an address.
class CManagerAboutDlg : public QDialog {
 public:
  static constexpr int kPictureFirst = 310;
  static constexpr int kPictureSecond = 311;
  static constexpr char kMakersAddress[] = "https://www.example.com/corvantile/";
  static constexpr char kFirstPictureAddress[] = "https://www.example.com/";
  static constexpr char kSecondPictureAddress[] = "https://www.example.org/";

  explicit CManagerAboutDlg(CTzOrreryApp& app, QWidget* parent = nullptr);

  const std::string& GetEngineVersionText() const { return m_engineVersionText; }
  QLabel* LinkStatic() const { return m_link; }
  CDibStatic* Picture(int index) const { return index == 0 ? m_first : m_second; }
  bool IsOverLink() const { return m_links.IsOverLink(); }

 private:
  CTzOrreryApp& m_app;
  std::string m_versionText;
  std::string m_engineVersionText;
  QLabel* m_link = nullptr;
  CDibStatic* m_first = nullptr;
  CDibStatic* m_second = nullptr;
  CLinkControls m_links;
};
