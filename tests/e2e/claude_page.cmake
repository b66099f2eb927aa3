# The shipped Claude Code settings page in the WebKitGTK shell with the real hook installer behind it.
if(TOVEL_TESTS AND TOVEL_GUI)
  add_executable(e2e_claude_page_test ${CMAKE_CURRENT_LIST_DIR}/claude_page_test.cpp)
  target_link_libraries(e2e_claude_page_test PRIVATE tovel_agent tovel_settings tovel_island tovel_assets tovel_shell_gtk tovel_test_support GTest::gtest)
  target_include_directories(e2e_claude_page_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME e2e_claude_page
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_claude_page_test>)
  set_tests_properties(e2e_claude_page PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 180)
endif()
