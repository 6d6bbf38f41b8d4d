/* A sharing plug-in for tests: it records every call with its argument and block, and
 * answers what the test sets. Built twice: whole, and lacking one of the sixteen names. */
#include <stdint.h>
#include <string.h>

#include "LNM/ics/IcsPlugin.h"

#define FAKE_EXPORT __attribute__((visibility("default")))
#define FAKE_MAX_CALLS 64

/* One recorded call. The longest plug-in name recorded here has 29 characters, so it fits in the
   name field with its terminator. */
typedef struct FakeIcsCall {
  char name[40];
  uint32_t argument;
  uint8_t block[ICS_CONFIGURATION_BYTES];
} FakeIcsCall;

static FakeIcsCall g_calls[FAKE_MAX_CALLS];
static int g_count;
static uint32_t g_getResult, g_setResult, g_enableResult, g_disableResult, g_statisticsResult;
static uint8_t g_configuration[ICS_CONFIGURATION_BYTES];
static uint8_t g_statistics[ICS_STATISTICS_BYTES];

/* Appends one call to g_calls; once 64 are held, further calls are still answered but leave no
   record. The slot is cleared first because a reset lets old slots be used again, and the clearing
   also ends the name and zeroes the part of the block that is not copied. The size must not exceed
   ICS_CONFIGURATION_BYTES, as it is not checked. */
static void Record(const char* name, uint32_t argument, const void* block, size_t size) {
  if (g_count >= FAKE_MAX_CALLS) return;
  FakeIcsCall* call = &g_calls[g_count++];
  memset(call, 0, sizeof *call);
  strncpy(call->name, name, sizeof call->name - 1);
  call->argument = argument;
  if (block != NULL) memcpy(call->block, block, size);
}

/* Setting the count to 0 is enough to drop the records: FakeIcsCallAt refuses any index from
   g_count up. */
FAKE_EXPORT void FakeIcsReset(void) {
  g_count = 0;
  g_getResult = g_setResult = g_enableResult = g_disableResult = g_statisticsResult = 0;
  memset(g_configuration, 0, sizeof g_configuration);
  memset(g_statistics, 0, sizeof g_statistics);
}
FAKE_EXPORT void FakeIcsSetResults(uint32_t get, uint32_t set, uint32_t enable, uint32_t disable,
                                   uint32_t statistics) {
  g_getResult = get;
  g_setResult = set;
  g_enableResult = enable;
  g_disableResult = disable;
  g_statisticsResult = statistics;
}
FAKE_EXPORT void FakeIcsSetConfiguration(const void* block) {
  memcpy(g_configuration, block, sizeof g_configuration);
}
FAKE_EXPORT void FakeIcsSetStatistics(const void* block) {
  memcpy(g_statistics, block, sizeof g_statistics);
}
FAKE_EXPORT int FakeIcsCallCount(void) {
  return g_count;
}
/* The name, argument and block of call `index`; the block holds 808 bytes. */
FAKE_EXPORT const char* FakeIcsCallAt(int index, uint32_t* argument, const uint8_t** block) {
  /* A bad index leaves both outputs untouched. Otherwise the pointers lead into g_calls, so they
     show other data once a reset lets the slot be filled again. */
  if (index < 0 || index >= g_count) return NULL;
  *argument = g_calls[index].argument;
  *block = g_calls[index].block;
  return g_calls[index].name;
}

FAKE_EXPORT uint32_t IcsGetConfiguration(void* block) {
  /* Filled before recording, so the record holds what the caller received, even when the result
     set by the test means failure. */
  memcpy(block, g_configuration, ICS_CONFIGURATION_BYTES);
  Record("IcsGetConfiguration", 0, block, ICS_CONFIGURATION_BYTES);
  return g_getResult;
}
FAKE_EXPORT uint32_t IcsSetConfiguration(void* block) {
  /* The block is only recorded; a later IcsGetConfiguration still returns what
     FakeIcsSetConfiguration stored. */
  Record("IcsSetConfiguration", 0, block, ICS_CONFIGURATION_BYTES);
  return g_setResult;
}
FAKE_EXPORT uint32_t IcsEnable(uint32_t argument) {
  Record("IcsEnable", argument, NULL, 0);
  return g_enableResult;
}
FAKE_EXPORT uint32_t IcsDisable(uint32_t argument) {
  Record("IcsDisable", argument, NULL, 0);
  return g_disableResult;
}
FAKE_EXPORT uint32_t IcsGetStatistics(void* block) {
  memcpy(block, g_statistics, ICS_STATISTICS_BYTES);
  Record("IcsGetStatistics", 0, block, ICS_STATISTICS_BYTES);
  return g_statisticsResult;
}

/* Defines an export that records its own name through #name, ignores its block and returns 0.
   These names complete the five written out above. */
#define FAKE_UNCALLED(name)                \
  FAKE_EXPORT uint32_t name(void* block) { \
    (void)block;                           \
    Record(#name, 0, NULL, 0);             \
    return 0;                              \
  }
FAKE_UNCALLED(IcsGetAdapterList)
FAKE_UNCALLED(IcsSetInternetConnection)
FAKE_UNCALLED(IcsSetHomenetConnection)
FAKE_UNCALLED(IcsEnumerateInstalledMappings)
FAKE_UNCALLED(IcsConnect)
FAKE_UNCALLED(IcsDisconnect)
FAKE_UNCALLED(IcsEnumerateClients)
FAKE_UNCALLED(IcsEnumerateActiveMappings)
FAKE_UNCALLED(IcsGetClientOptions)
FAKE_UNCALLED(IcsSetClientOptions)
#ifndef FAKE_ICS_LACKS_ONE
FAKE_UNCALLED(IcsSetMapping)
#endif
