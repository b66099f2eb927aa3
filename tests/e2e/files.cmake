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

# Files dragged onto the island from another X client: a small GTK drag source
# driven by xdotool, on a display of its own (the tests move the pointer).
if(TOVEL_TESTS AND TOVEL_GUI)
  pkg_check_modules(TOVEL_E2E_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(e2e_drag_source ${CMAKE_CURRENT_LIST_DIR}/drag_source.cpp)
  target_link_libraries(e2e_drag_source PRIVATE PkgConfig::TOVEL_E2E_GTK)
  add_executable(e2e_drop_test ${CMAKE_CURRENT_LIST_DIR}/drop_e2e_test.cpp)
  target_link_libraries(e2e_drop_test PRIVATE tovel_island tovel_shell_gtk tovel_test_support GTest::gtest)
  target_include_directories(e2e_drop_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_drop_test PRIVATE TOVEL_DRAG_SOURCE="$<TARGET_FILE:e2e_drag_source>")
  add_dependencies(e2e_drop_test e2e_drag_source)
  add_test(NAME e2e_drop
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_drop_test>)
  set_tests_properties(e2e_drop PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 180 RESOURCE_LOCK tovel_own_display)
endif()
