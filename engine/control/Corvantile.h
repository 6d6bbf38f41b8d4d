/* The proxy engine library's entry points (libCorvantile.so): a plain C interface, usable
 * from C and C++. A host loads the library (its load hook TzModuleAttach refuses a second
 * engine on the machine), binds these entry points by name, sets its callbacks and drives
 * the engine: Initialize, then Run on the thread that is to be the engine's, which returns
 * once the engine is asked to stop, then ShutDown until it agrees. PostShutDown is the one
 * entry point that may be called from any thread (a signal handler's thread, say).
 *
 * The library and its host programs both include this header, so that the two cannot
 * disagree on a signature. It is the one header of the control part outside the control
 * part's include scope (ControlScope.h): the hosts that load the library include it too.
 */
#ifndef ENGINE_CONTROL_CORVANTILE_H
#define ENGINE_CONTROL_CORVANTILE_H

#include <stdint.h>

#if defined(__GNUC__)
#define CORVANTILE_EXPORT __attribute__((visibility("default")))
#else
#define CORVANTILE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's callbacks: errors with their kind, code and text, and status lines with the
 * string-table number of their text. */
typedef void (*CorvantileErrorCallback)(int32_t kind, int32_t code, const char* text);
typedef void (*CorvantileStatusCallback)(int32_t stringId, int32_t zero, const char* text);

/* The load hook: 1 when the library may be used, 0 when it refuses (another engine runs). */
CORVANTILE_EXPORT int TzModuleAttach(void);

CORVANTILE_EXPORT int32_t CorvantileInitialize(void);
CORVANTILE_EXPORT void CorvantileStartedAsService(void);
CORVANTILE_EXPORT void CorvantileRun(void);
/* Nonzero when this call stopped the engine; zero when a dial in progress refuses (ask again)
 * or the engine was stopped already. */
CORVANTILE_EXPORT int32_t CorvantileShutDown(void);
CORVANTILE_EXPORT int32_t CorvantilePostShutDown(void);
CORVANTILE_EXPORT int32_t CorvantileSetErrorCallback(CorvantileErrorCallback callback);
CORVANTILE_EXPORT int32_t CorvantileSetStatusCallback(CorvantileStatusCallback callback);
/* Writes the version text, four dotted numbers and a terminating zero, at most 32 bytes. */
CORVANTILE_EXPORT void CorvantileVersion(char* buffer);
/* Hands out no socket list: always 0. */
CORVANTILE_EXPORT int32_t CorvantileProxySockets(int32_t, int32_t);

#ifdef __cplusplus
}
#endif

#endif /* ENGINE_CONTROL_CORVANTILE_H */
