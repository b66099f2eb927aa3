# The island window's native side end to end, on a display of its own (Xvfb with
# openbox and xcompmgr), since it changes the monitors, moves the pointer and clicks.
if(TOVEL_TESTS AND TOVEL_GUI)
  add_executable(e2e_window_test ${CMAKE_CURRENT_LIST_DIR}/window_e2e_test.cpp)
  target_link_libraries(e2e_window_test PRIVATE tovel_island tovel_test_assets tovel_platform_x11 tovel_shell_gtk
    tovel_test_support GTest::gtest)
  target_include_directories(e2e_window_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME e2e_window
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_window_test>)
  # LeakSanitizer would report GTK's and fontconfig's allocations for the life of the process.
  set_tests_properties(e2e_window PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300 RESOURCE_LOCK tovel_own_display)
endif()
