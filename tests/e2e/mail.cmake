# The inbox refresher in the real program under X: a loopback stand-in of
# Graph, a real keyring, and a login manager of the test's own whose session
# the test locks and unlocks.
if(TOVEL_GUI AND TOVEL_TESTS AND TARGET tovel)
  add_executable(e2e_mail_inbox_test ${CMAKE_CURRENT_LIST_DIR}/mail_inbox_e2e_test.cpp)
  target_link_libraries(e2e_mail_inbox_test PRIVATE tovel_startup tovel_test_support GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_mail_inbox_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_mail_inbox_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>")
  add_dependencies(e2e_mail_inbox_test tovel tovel-hook)
  add_test(NAME e2e_mail_inbox
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_mail_inbox_test>)
  set_tests_properties(e2e_mail_inbox PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 240)
endif()
