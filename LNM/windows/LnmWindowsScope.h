#pragma once

// The link engine's windows (its property sheet, pages and close warning) are for the windows
// library, the engine library's entry points and their tests. The core never includes them:
// it opens them through the seam it is given (LNM/core/EngineWindows.h). tzlnmwindows passes
// the scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_LNMWINDOWS_SCOPE
#error "a link engine window header, included from a target that does not link the link engine's windows"
#endif
