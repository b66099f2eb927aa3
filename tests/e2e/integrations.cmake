# The developer-service pollers in the real program under X: a real keyring
# holding the Vercel token, a loopback Vercel.
if(TOVEL_GUI AND TOVEL_TESTS AND TARGET tovel)
  add_executable(e2e_integrations_test ${CMAKE_CURRENT_LIST_DIR}/integrations_e2e_test.cpp)
  target_link_libraries(e2e_integrations_test PRIVATE tovel_startup tovel_test_support GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_integrations_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_integrations_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>"
    TOVEL_API_FIXTURES="${PROJECT_SOURCE_DIR}/tests/support/api-fixtures")
  add_dependencies(e2e_integrations_test tovel tovel-hook)
  add_test(NAME e2e_integrations
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_integrations_test>)
  set_tests_properties(e2e_integrations PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 240)
endif()
# Its island half: the announced deployment's badge on the opened island's
# pill, read from the screen, and its sound from a sound server of the test's own.
if(TOVEL_GUI AND TOVEL_TESTS AND TARGET tovel)
  pkg_check_modules(TOVEL_E2E_X11 REQUIRED IMPORTED_TARGET x11)
  add_executable(e2e_integrations_pill_test ${CMAKE_CURRENT_LIST_DIR}/integrations_pill_e2e_test.cpp)
  target_link_libraries(e2e_integrations_pill_test PRIVATE tovel_startup tovel_test_support PkgConfig::TOVEL_E2E_X11
    GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_integrations_pill_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_integrations_pill_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>"
    TOVEL_API_FIXTURES="${PROJECT_SOURCE_DIR}/tests/support/api-fixtures")
  add_dependencies(e2e_integrations_pill_test tovel tovel-hook)
  add_test(NAME e2e_integrations_pill
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_integrations_pill_test>)
  set_tests_properties(e2e_integrations_pill PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 240)
endif()
