#pragma once

// The records and codes are for the programs that link tzrecords: a folder that uses them
// names that library, so what it builds on shows in its CMakeLists.txt. tzrecords passes the
// scope on to what links it (cmake/Tz.cmake, tz_include_scope).
#ifndef TZ_RECORDS_SCOPE
#error "a records header, included from a target that does not link tzrecords"
#endif
