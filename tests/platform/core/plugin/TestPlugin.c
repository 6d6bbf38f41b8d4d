/* A library for the module loader's tests. TZ_PLUGIN_ATTACH picks its attach hook:
   1 accepts, 0 refuses, undefined exports no hook at all. */

#define TZ_EXPORT __attribute__((visibility("default")))

static int g_attachCount = 0;

#ifdef TZ_PLUGIN_ATTACH
TZ_EXPORT int TzModuleAttach(void) {
  ++g_attachCount;
  return TZ_PLUGIN_ATTACH;
}
#endif

TZ_EXPORT int TzTestPluginAttachCount(void) {
  return g_attachCount;
}

TZ_EXPORT int TzTestPluginAnswer(void) {
  return 42;
}
