/*
 * The sharing plug-in's interface is for the plug-in itself, the link engine's core that
 * binds it, the host that has it take sharing back, and their tests: each links tzicsapi.
 * Written so that C sources include it as well.
 */
#ifndef TZ_ICS_SCOPE
#error "a sharing plug-in header, included from a target that does not link the plug-in's interface"
#endif
