# The desktop companion in the real program under X: two RandR monitors, its
# flights sampled, clicks beside and on it, a drag, the full-screen hide; on a
# display of its own, since it moves the pointer and clicks.
if(TOVEL_GUI AND TOVEL_TESTS AND TARGET tovel)
  pkg_check_modules(TOVEL_E2E_XSHAPE REQUIRED IMPORTED_TARGET x11 xext)
  add_executable(e2e_companion_test ${CMAKE_CURRENT_LIST_DIR}/companion_e2e_test.cpp)
  target_link_libraries(e2e_companion_test PRIVATE tovel_settings tovel_core tovel_test_support
    PkgConfig::TOVEL_E2E_XSHAPE GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_companion_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_companion_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>")
  add_dependencies(e2e_companion_test tovel tovel-hook)
  add_test(NAME e2e_companion
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_companion_test>)
  set_tests_properties(e2e_companion PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 240)
endif()
