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
