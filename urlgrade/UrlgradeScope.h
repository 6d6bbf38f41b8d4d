#pragma once

// The categoriser's internals are for the categoriser itself, its list writer and their
// tests, which link urlgrade_core; everyone else loads liburlgrade.so and includes only its C
// interface, urlgrade.h. urlgrade_core passes the scope on to what links it.
#ifndef TZ_URLGRADE_SCOPE
#error "a categoriser's internal header, included from a target that does not link urlgrade_core"
#endif
