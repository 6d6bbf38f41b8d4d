/*
 * Saves a window's place to the profile and puts it back later, with one section per window. Both
 * functions use the same value names, and CWindowPlace does the measuring and placing.
 */
#include "LNM/monitor/settings/MonitorWindowPlace.h"

#include <QByteArray>
#include <QRect>

#include <optional>

#include "LNM/monitor/settings/MonitorProfile.h"
#include "common/desktop/WindowPlace.h"

namespace monitor_place {

namespace {

constexpr char kGeometry[] = "Geometry";
const char* const kSides[] = {"Left", "Top", "Right", "Bottom"};

}  // namespace

void Restore(QWidget& window, const std::string& section) {
  int sides[4];
  bool stored = false;
  for (int i = 0; i < 4; ++i) {
    // -1 stands for a missing side; one side other than -1 is enough for left and top to be passed
    // on as a position.
    sides[i] = CMonitorProfile::GetInt(section, kSides[i], -1);
    stored |= sides[i] != -1;
  }
  const std::string geometry = CMonitorProfile::GetBinary(section, kGeometry);
  CWindowPlace::Restore(window, QByteArray(geometry.data(), static_cast<qsizetype>(geometry.size())),
                        stored ? std::optional<QPoint>(QPoint(sides[0], sides[1])) : std::nullopt);
}

void Keep(const QWidget& window, const std::string& section) {
  const QRect frame = CWindowPlace::Frame(window);
  // QRect::right() is left + width - 1, so 1 is added: left 100 and width 400 give 499, and 500 is
  // stored.
  const int sides[] = {frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1};
  for (int i = 0; i < 4; ++i) CMonitorProfile::WriteInt(section, kSides[i], sides[i]);
  const QByteArray geometry = CWindowPlace::Geometry(window);
  CMonitorProfile::WriteBinary(section, kGeometry,
                               std::string(geometry.constData(), static_cast<size_t>(geometry.size())));
}

}  // namespace monitor_place
