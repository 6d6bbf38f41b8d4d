# The manager's test programs, one per *_test.cpp of the calling folder. Numbers are
# formatted for an English locale.

# The session core: the sockets and waits run on the test's main thread, which must be a Qt
# event loop's: the shared main makes the QCoreApplication.
#   orrery_session_tests(LIBS lib...)
function(orrery_session_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(target orrery_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} tz_test_main tz_test_manager_strings)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=en_US.UTF-8" TIMEOUT 120)
  endforeach()
endfunction()

# The manager's windows without an engine (the whole window: pages and dialogs are met in
# it): the shared main makes the QApplication. Pictures of the windows go to the build tree's
# render folder. Each test runs once more under the locale a Debian system starts with,
# whose date and time texts are longer: every picture's layout check must pass under both.
#   orrery_window_tests(LIBS lib...)
function(orrery_window_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(target orrery_shell_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE tzorrery ${ARG_LIBS} Qt6::Test tz_test_main_widgets)
    target_compile_definitions(${target} PRIVATE TZ_RENDER_DIR="${CMAKE_BINARY_DIR}/render")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=en_US.UTF-8" TIMEOUT 120)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_SUFFIX ".C_UTF8"
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" TIMEOUT 120)
  endforeach()
endfunction()
