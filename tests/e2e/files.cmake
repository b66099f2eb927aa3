# Application icons from desktop entries and GTK's icon theme, on a display of
# its own (GTK needs one to start).
if(TOVEL_TESTS AND TOVEL_GUI)
  add_executable(e2e_app_icons_test ${CMAKE_CURRENT_LIST_DIR}/app_icons_e2e_test.cpp)
  target_link_libraries(e2e_app_icons_test PRIVATE tovel_island tovel_platform_gtk tovel_test_support
    GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_app_icons_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME e2e_app_icons
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_app_icons_test>)
  set_tests_properties(e2e_app_icons PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 120)
endif()
