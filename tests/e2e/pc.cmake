# PC tasks in the real program under X: typed into the island's PC view and
# planned by a loopback Anthropic service, stopped with Esc pressed twice, the
# banner while the assistant uses the mouse, and pc_shot with the island out of
# captures; on a display of its own, since it moves the pointer, clicks and
# presses keys.
if(TOVEL_GUI AND TOVEL_TESTS AND TARGET tovel)
  pkg_check_modules(TOVEL_E2E_PNG REQUIRED IMPORTED_TARGET libpng)
  add_executable(e2e_pc_test ${CMAKE_CURRENT_LIST_DIR}/pc_e2e_test.cpp)
  target_link_libraries(e2e_pc_test PRIVATE tovel_startup tovel_test_support PkgConfig::TOVEL_E2E_PNG
    GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_pc_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_pc_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>"
    CLAUDE_STANDIN_EXE="$<TARGET_FILE:typed_window>")
  add_dependencies(e2e_pc_test tovel tovel-hook typed_window)
  add_test(NAME e2e_pc
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_pc_test>)
  set_tests_properties(e2e_pc PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 300)
endif()
