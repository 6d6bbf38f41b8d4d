# The header check of the include scopes (tz_include_scope in cmake/Tz.cmake) on a library of
# its own: a folder with its scope header, a header that includes it, a header that only
# mentions it in comments and one named outside the scope. Configured and built as a project of
# its own, the library must not build, and the check must name the one header without its
# scope and no other.
#   cmake -DTZ_SOURCE_DIR=root -DWORK_DIR=dir -DGENERATOR=gen -DC_COMPILER=cc -P HeaderWithoutScope.cmake
set(src ${WORK_DIR}/src)
set(bin ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(HeaderWithoutScope LANGUAGES C)
include(${TZ_SOURCE_DIR}/cmake/Tz.cmake)
add_library(fixture STATIC Fixture.c)
tz_include_scope(fixture TZ_FIXTURE_SCOPE HEADER FixtureScope.h OUTSIDE Outside.h)
")
file(WRITE ${src}/Fixture.c "int Fixture(void) { return 0; }\n")
file(WRITE ${src}/FixtureScope.h "#ifndef TZ_FIXTURE_SCOPE\n#error \"outside the fixture\"\n#endif\n")
file(WRITE ${src}/Scoped.h "#pragma once\n\n  #  include \"FixtureScope.h\"\n")
file(WRITE ${src}/Unscoped.h "#pragma once\n\n// Its scope is \"FixtureScope.h\", but\n// #include \"FixtureScope.h\"\n/* #include \"FixtureScope.h\" */\n")
file(WRITE ${src}/Outside.h "#pragma once\n\n// For the targets outside the scope.\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixture does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the fixture built although Unscoped.h lacks its scope:\n${out}")
endif()
if(NOT out MATCHES "/Unscoped\\.h does not include \"FixtureScope\\.h\"")
  message(FATAL_ERROR "the build failed without naming Unscoped.h:\n${out}")
endif()
if(out MATCHES "/(Scoped|Outside|FixtureScope)\\.h does not include")
  message(FATAL_ERROR "the check named a header that is in order:\n${out}")
endif()
message(STATUS "the check named Unscoped.h alone")
