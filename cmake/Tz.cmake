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
#   tz_include_scope(target define)
function(tz_include_scope target define)
  add_library(${target}_scope INTERFACE)
  target_compile_definitions(${target}_scope INTERFACE ${define})
  target_link_libraries(${target} PUBLIC ${target}_scope)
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
