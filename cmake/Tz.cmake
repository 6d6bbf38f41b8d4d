# Helpers shared by every folder's CMakeLists.txt.

# Adds each listed folder that has a CMakeLists.txt of its own.
function(tz_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# A static library made of every source in the calling folder.
#   tz_glob_library(name [LIBS lib...])
function(tz_glob_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_link_libraries(${name} PUBLIC tzroot ${ARG_LIBS})
endfunction()

# One test program per *_test.cpp in the calling folder, each registered with ctest.
#   tz_glob_tests(prefix LIBS lib...)
function(tz_glob_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(target ${prefix}_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} tz_test_support GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endforeach()
endfunction()

# Programs and libraries that ship go to one folder, so each finds the others beside itself
# (the engine host loads the engine library from its own folder, the tray starts the manager
# from there, plug-ins load by absolute path from there).
set(TZ_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
function(tz_deliverable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TZ_BIN_DIR}
                                             LIBRARY_OUTPUT_DIRECTORY ${TZ_BIN_DIR})
endfunction()

# A library's include scope: the library's headers include its scope header (as
# engine/control/ControlScope.h), which stops the build of any target that neither is the
# library nor links it. The library passes `define` on to what links it.
#   tz_include_scope(target define HEADER header [OUTSIDE name...])
# `header` is the scope header as the library's headers include it, from the source root
# ("common/pages/PagesScope.h"); every other header of the calling folder must include it, or
# the library does not build (tz_check_scope_headers below). OUTSIDE names the headers of the
# folder that are meant for targets outside the scope and say so.
function(tz_include_scope target define)
  cmake_parse_arguments(ARG "" "HEADER" "OUTSIDE" ${ARGN})
  if(NOT ARG_HEADER)
    message(FATAL_ERROR "${target}: tz_include_scope needs the HEADER that its headers include")
  endif()
  add_library(${target}_scope INTERFACE)
  target_compile_definitions(${target}_scope INTERFACE ${define})
  target_link_libraries(${target} PUBLIC ${target}_scope)
  tz_check_scope_headers(${target} HEADER ${ARG_HEADER} OUTSIDE ${ARG_OUTSIDE})
endfunction()

# Every header of the calling folder but `header` itself and the OUTSIDE ones must include
# `header`; `target` builds only once they do, and a header without it fails the build with
# its name (cmake/TzScopeCheck.cmake). The check runs again whenever one of the headers
# changes, and a header added to the folder joins it at the next configure. For a library
# whose scope is not made by tz_include_scope (engine/control).
#   tz_check_scope_headers(target HEADER header [OUTSIDE name...])
function(tz_check_scope_headers target)
  cmake_parse_arguments(ARG "" "HEADER" "OUTSIDE" ${ARGN})
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(checked "")
  foreach(hdr IN LISTS hdrs)
    get_filename_component(name ${hdr} NAME)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${hdr})
    if(NOT rel STREQUAL ARG_HEADER AND NOT name IN_LIST ARG_OUTSIDE)
      list(APPEND checked ${hdr})
    endif()
  endforeach()
  foreach(name IN LISTS ARG_OUTSIDE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name})
      message(FATAL_ERROR "${target}: ${name}, named OUTSIDE its scope, is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_scope_check.stamp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/TzScopeCheck.cmake)
  string(REPLACE ";" "|" headerArg "${checked}")
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DSCOPE=${ARG_HEADER} "-DHEADERS=${headerArg}" -DSTAMP=${stamp} -P ${script}
                     DEPENDS ${checked} ${script} COMMENT "Checking that ${target}'s headers include ${ARG_HEADER}"
                     VERBATIM)
  add_custom_target(${target}_scope_check DEPENDS ${stamp})
  add_dependencies(${target} ${target}_scope_check)
endfunction()

# A probe that one layer cannot include another: `source` includes what `target` must not,
# and is compiled with that target's own include folders, definitions and options (none of
# the tests' wider scope). The test passes when that build stops with `expect` in its output.
# The probes build in the one build tree, so they run one at a time.
#   tz_layer_probe(name TARGET target SOURCE source EXPECT regex)
function(tz_layer_probe name)
  cmake_parse_arguments(ARG "" "TARGET;SOURCE;EXPECT" "" ${ARGN})
  string(TOLOWER "layers_probe_${name}" probe)
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${ARG_SOURCE})
  set_target_properties(${probe} PROPERTIES LINK_LIBRARIES "" INCLUDE_DIRECTORIES "" COMPILE_DEFINITIONS "")
  target_include_directories(${probe} PRIVATE $<TARGET_PROPERTY:${ARG_TARGET},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${probe} PRIVATE $<TARGET_PROPERTY:${ARG_TARGET},COMPILE_DEFINITIONS>)
  target_compile_options(${probe} PRIVATE $<TARGET_PROPERTY:${ARG_TARGET},COMPILE_OPTIONS>)
  add_test(NAME layers_${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${probe})
  set_tests_properties(layers_${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_EXPECT}" RESOURCE_LOCK tz_build_tree
                                                 TIMEOUT 120)
endfunction()
