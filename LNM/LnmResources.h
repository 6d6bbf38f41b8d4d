#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>

class CLnmEngineApp;
class QWidget;

// The link engine's pictures, kept as Qt resources, and the About box made with them.
namespace lnm_resources {

inline constexpr int kEngineIcon = 1001;
inline constexpr int kWarningIcon = 1002;
inline constexpr int kConnectedIcon = 1003;
inline constexpr int kAboutPicture = 279;
inline constexpr int kAboutSmallPicture = 1003;

QString IconPath(int id);
QIcon Icon(int id);
// The 16 by 16 form.
QIcon SmallIcon(int id);
QString BitmapPath(int id);

// Shows the About box modally; its icon follows the link state. `shown` (optional) points
// at the box while it is open.
void ShowAbout(CLnmEngineApp& app, QWidget* parent, QPointer<QDialog>* shown = nullptr);

}  // namespace lnm_resources
