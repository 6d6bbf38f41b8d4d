/* The engine library's public header is plain C, and every entry point it declares is one
 * the built library exports under that name, bound the way a host binds it. Loading the
 * library runs no load hook, so no engine starts; the version entry point needs none. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "TzVersion.h"
#include "engine/control/Corvantile.h"

static int failures = 0;

static void* Bind(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == NULL) {
    fprintf(stderr, "the engine library does not export %s\n", name);
    ++failures;
  }
  return symbol;
}

/* Each slot has the type the header declares; a declaration that is not valid C, or a name
 * that differs from the export, fails here. */
#define BIND(name) __typeof__(&name) name##Slot = (__typeof__(&name))Bind(library, #name)

int main(void) {
  void* library = dlopen(TZ_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", TZ_ENGINE_LIBRARY, dlerror());
    return 1;
  }
  BIND(TzModuleAttach);
  BIND(CorvantileInitialize);
  BIND(CorvantileStartedAsService);
  BIND(CorvantileRun);
  BIND(CorvantileShutDown);
  BIND(CorvantilePostShutDown);
  BIND(CorvantileSetErrorCallback);
  BIND(CorvantileSetStatusCallback);
  BIND(CorvantileVersion);
  BIND(CorvantileProxySockets);
  (void)TzModuleAttachSlot;
  (void)CorvantileInitializeSlot;
  (void)CorvantileStartedAsServiceSlot;
  (void)CorvantileRunSlot;
  (void)CorvantileShutDownSlot;
  (void)CorvantilePostShutDownSlot;
  (void)CorvantileSetErrorCallbackSlot;
  (void)CorvantileSetStatusCallbackSlot;

  if (CorvantileVersionSlot != NULL) {
    char version[32];
    memset(version, 'x', sizeof version);
    CorvantileVersionSlot(version);
    if (strcmp(version, TZ_VERSION_TEXT) != 0) {
      fprintf(stderr, "version text \"%.31s\", expected \"%s\"\n", version, TZ_VERSION_TEXT);
      ++failures;
    }
  }
  if (CorvantileProxySocketsSlot != NULL && CorvantileProxySocketsSlot(1, 2) != 0) {
    fprintf(stderr, "the socket-list entry point answered other than 0\n");
    ++failures;
  }
  /* The library stays loaded: its threads and thread-local data must not outlive its code. */
  return failures == 0 ? 0 : 1;
}
