/*
 * The connection-sharing plug-in of the link engine: what a library named
 * "libicsapi32.so" must offer for the engine to bind it. The engine loads it only from its
 * host program's own folder, by absolute path, and binds it only when all sixteen names
 * below resolve. It calls five of them, on its own thread; each call must return at once.
 *
 * Blocks are little-endian and exactly the sizes below. A text written into a block ends
 * with a zero byte within its 256 bytes; a reader takes a text up to its first zero byte or
 * to the end of its 256 bytes.
 */
#ifndef LNM_ICS_PLUGIN_H
#define LNM_ICS_PLUGIN_H

#include "LNM/ics/IcsScope.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The sixteen names, in the order the engine looks them up. */
#define ICS_GET_CONFIGURATION "IcsGetConfiguration"
#define ICS_SET_CONFIGURATION "IcsSetConfiguration"
#define ICS_GET_ADAPTER_LIST "IcsGetAdapterList"
#define ICS_SET_INTERNET_CONNECTION "IcsSetInternetConnection"
#define ICS_SET_HOMENET_CONNECTION "IcsSetHomenetConnection"
#define ICS_ENUMERATE_INSTALLED_MAPPINGS "IcsEnumerateInstalledMappings"
#define ICS_CONNECT "IcsConnect"
#define ICS_DISCONNECT "IcsDisconnect"
#define ICS_ENABLE "IcsEnable"
#define ICS_DISABLE "IcsDisable"
#define ICS_GET_STATISTICS "IcsGetStatistics"
#define ICS_ENUMERATE_CLIENTS "IcsEnumerateClients"
#define ICS_ENUMERATE_ACTIVE_MAPPINGS "IcsEnumerateActiveMappings"
#define ICS_SET_MAPPING "IcsSetMapping"
#define ICS_GET_CLIENT_OPTIONS "IcsGetClientOptions"
#define ICS_SET_CLIENT_OPTIONS "IcsSetClientOptions"
#define ICS_NAME_COUNT 16

/* The three signatures the engine calls. IcsGetConfiguration and IcsSetConfiguration take
 * a configuration block, IcsGetStatistics a statistics block, IcsEnable and IcsDisable a
 * word that is always 0. The other eleven names are bound and never called. */
typedef uint32_t (*IcsConfigurationProc)(void* configurationBlock);
typedef uint32_t (*IcsSwitchProc)(uint32_t reserved);
typedef uint32_t (*IcsStatisticsProc)(void* statisticsBlock);

/* Results. 0 is success. */
#define ICS_RESULT_OK 0x00000000u
/* The engine answers this itself when the plug-in is not bound; a plug-in never does. */
#define ICS_RESULT_NOT_BOUND 0x81000001u
/* From IcsGetConfiguration: the engine sets enabled and show-icon from its own copies.
 * From IcsSetConfiguration: the engine takes both from the block and then calls IcsEnable
 * or IcsDisable itself. */
#define ICS_RESULT_ENGINE_SWITCHES 0x80000002u
/* Results of the Linux plug-in shipped with the engine. */
#define ICS_RESULT_ACCESS_DENIED 0x80070005u
#define ICS_RESULT_NO_ADAPTER 0x80070490u
#define ICS_RESULT_FAILED 0x80004005u
#define ICS_RESULT_NOT_IMPLEMENTED 0x80004001u

#define ICS_TEXT_BYTES 256

/* The configuration block, 808 bytes. */
#define ICS_CONFIGURATION_BYTES 808
#define ICS_CONFIGURATION_ENABLED 0    /* uint32_t, 0 or 1 */
#define ICS_CONFIGURATION_SHOW_ICON 4  /* uint32_t, 0 or 1 */
#define ICS_CONFIGURATION_WORDS 8      /* eight uint32_t the engine carries unread */
#define ICS_CONFIGURATION_TEXT 40      /* a text the engine carries unread */
#define ICS_CONFIGURATION_INTERNET 296 /* the adapter that reaches the Internet */
#define ICS_CONFIGURATION_HOME 552     /* the home-network adapter */

typedef struct IcsConfigurationBlock {
  uint32_t enabled;
  uint32_t showIcon;
  uint32_t words[8];
  char text[ICS_TEXT_BYTES];
  char internetAdapter[ICS_TEXT_BYTES];
  char homeAdapter[ICS_TEXT_BYTES];
} IcsConfigurationBlock;

/* The statistics block, 280 bytes: six counters and a text, which the engine passes to
 * monitors unread. The Linux plug-in fills them with the Internet interface's received and
 * sent bytes, received and sent packets, and receive and send errors (each the low 32 bits
 * of the kernel's count), and the interface's name. */
#define ICS_STATISTICS_BYTES 280
#define ICS_STATISTICS_COUNTERS 6
#define ICS_STATISTICS_TEXT 24

typedef struct IcsStatisticsBlock {
  uint32_t counters[ICS_STATISTICS_COUNTERS];
  char text[ICS_TEXT_BYTES];
} IcsStatisticsBlock;

#ifdef __cplusplus
}
static_assert(sizeof(IcsConfigurationBlock) == ICS_CONFIGURATION_BYTES, "configuration block size");
static_assert(sizeof(IcsStatisticsBlock) == ICS_STATISTICS_BYTES, "statistics block size");
#else
_Static_assert(sizeof(IcsConfigurationBlock) == ICS_CONFIGURATION_BYTES, "configuration block size");
_Static_assert(sizeof(IcsStatisticsBlock) == ICS_STATISTICS_BYTES, "statistics block size");
#endif

#endif /* LNM_ICS_PLUGIN_H */
