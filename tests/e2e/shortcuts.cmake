# Global shortcuts, solo keys, the tray and save_settings end to end, each on a
# display of its own (Xvfb with openbox): they grab keys and type.
if(TOVEL_TESTS AND TOVEL_GUI AND TARGET tovel AND TARGET tovel-hook)
  pkg_check_modules(TOVEL_E2E_KEYS REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(e2e_shortcuts_test ${CMAKE_CURRENT_LIST_DIR}/shortcuts_e2e_test.cpp)
  target_link_libraries(e2e_shortcuts_test PRIVATE tovel_settings tovel_test_support PkgConfig::TOVEL_E2E_KEYS
    GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_shortcuts_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_shortcuts_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>")
  add_dependencies(e2e_shortcuts_test tovel tovel-hook)
  add_test(NAME e2e_shortcuts
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_shortcuts_test>)
  set_tests_properties(e2e_shortcuts PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)

  add_executable(e2e_save_settings_page_test ${CMAKE_CURRENT_LIST_DIR}/save_settings_page_test.cpp)
  target_link_libraries(e2e_save_settings_page_test PRIVATE tovel_settings tovel_shell_gtk tovel_test_support GTest::gtest)
  target_include_directories(e2e_save_settings_page_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME e2e_save_settings_page
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_save_settings_page_test>)
  set_tests_properties(e2e_save_settings_page PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 180)
endif()
