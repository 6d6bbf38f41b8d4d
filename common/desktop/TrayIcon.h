#pragma once

#include "common/desktop/DesktopScope.h"

#include <QIcon>
#include <QPoint>
#include <functional>
#include <memory>
#include <string>

class QSystemTrayIcon;
class QWidget;

// A program's notification-area icon. The desktop's own status icon stands behind it;
// tests put a fake in its place, since a headless session has no notification area.
class ITrayIcon {
 public:
  enum class Click { kDoubleLeft, kContext, kOther };

  virtual ~ITrayIcon() = default;

  // Shows the icon with the tip; false when the desktop has no place for it.
  virtual bool Add(const std::string& tip) = 0;
  // Changes the tip of the shown icon; false when no icon is shown (the desktop lost it).
  virtual bool SetTip(const std::string& tip) = 0;
  virtual void Remove() = 0;
  virtual bool IsShown() const = 0;

  // The mouse on the icon, with the cursor position for a context menu.
  void SetClickHandler(std::function<void(Click, QPoint)> handler) { m_onClick = std::move(handler); }

 protected:
  void Clicked(Click click, QPoint at) const {
    if (m_onClick) m_onClick(click, at);
  }

 private:
  std::function<void(Click, QPoint)> m_onClick;
};

// Makes the icon that a program shows; replaced in tests.
using TrayIconFactory = std::function<std::unique_ptr<ITrayIcon>(QWidget* owner)>;
// The desktop's own status icon; a program whose icon tells a state changes its picture.
class CDesktopTrayIcon final : public ITrayIcon {
 public:
  explicit CDesktopTrayIcon(const QIcon& icon);
  ~CDesktopTrayIcon() override;

  bool Add(const std::string& tip) override;
  bool SetTip(const std::string& tip) override;
  void Remove() override;
  bool IsShown() const override;
  // False when no icon is shown.
  bool SetPicture(const QIcon& icon);
  // A balloon by the icon; false when the desktop shows none (or no icon is shown).
  bool ShowMessage(const std::string& title, const std::string& text);

 private:
  std::unique_ptr<QSystemTrayIcon> m_icon;
};

// The desktop's status icon showing `icon`.
std::unique_ptr<ITrayIcon> CreateDesktopTrayIcon(const QIcon& icon);
