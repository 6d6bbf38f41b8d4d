#pragma once

#include "LNM/core/LnmCoreScope.h"

#include <QIcon>
#include <QString>

// The link engine's pictures, kept as Qt resources.
namespace lnm_resources {

inline constexpr int kEngineIcon = 1001;
inline constexpr int kWarningIcon = 1002;
inline constexpr int kConnectedIcon = 1003;
// The General page's state icons.
inline constexpr int kOnlineIcon = 108;
inline constexpr int kOfflineIcon = 109;
inline constexpr int kUnavailableIcon = 110;
inline constexpr int kAboutPicture = 279;
inline constexpr int kAboutSmallPicture = 1003;

QString IconPath(int id);
QIcon Icon(int id);
// The 16 by 16 form.
QIcon SmallIcon(int id);
QString BitmapPath(int id);

}  // namespace lnm_resources
