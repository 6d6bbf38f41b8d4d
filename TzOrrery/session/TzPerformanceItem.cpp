/*
 * Sets up the statistics node: the constructor ties the performance reply to a CPerformance record
 * and its hint, and adds the reset menu entry; requests go out through the header's inline
 * methods.
 */
#include "TzOrrery/session/TzPerformanceItem.h"

#include "TzOrrery/session/TzNodeHints.h"
#include "TzOrrery/session/TzOrreryResources.h"
#include "TzOrrery/session/TzOrreryStrings.h"
#include "common/records/Performance.h"

CTzPerformanceItem::CTzPerformanceItem(CTzMachine& session)
    : CTzMachineItem(session, kNodePerformance, orrery_strings::kCaptionPerformance,
                     orrery_resources::kNodeImagePerformance, orrery_strings::kDescPerformance, 0) {
  TakeSingleRecord<CPerformance>(config_code::kReplyPerformance, kHintPerformance);
  AddMenuEntry(1039, orrery_strings::kMenuResetPerformance);
}
