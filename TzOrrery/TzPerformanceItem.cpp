/*
 * Ties the Performance node to its one record: a kReplyPerformance message is taken into a single
 * CPerformance under kHintPerformance, and the node's menu gains its reset entry.
 */
#include "TzOrrery/TzPerformanceItem.h"

#include "TzOrrery/TzNodeHints.h"
#include "TzOrrery/TzOrreryResources.h"
#include "TzOrrery/TzOrreryStrings.h"
#include "common/records/Performance.h"

CTzPerformanceItem::CTzPerformanceItem(CTzMachine& session)
    : CTzMachineItem(session, kNodePerformance, orrery_strings::kCaptionPerformance,
                     orrery_resources::kNodeImagePerformance, orrery_strings::kDescPerformance, 0) {
  TakeSingleRecord<CPerformance>(config_code::kReplyPerformance, kHintPerformance);
  AddMenuEntry(1039, orrery_strings::kMenuResetPerformance);
}
