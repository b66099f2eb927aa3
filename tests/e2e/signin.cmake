# The Outlook and Spotify sign-ins in the real program's own "signin" window,
# against loopback stand-ins of the providers and a real keyring. Spotify's
# redirect port is fixed, so the Spotify tests hold it one at a time.
if(TOVEL_GUI AND TOVEL_TESTS AND TARGET tovel)
  add_executable(e2e_signin_test ${CMAKE_CURRENT_LIST_DIR}/signin_e2e_test.cpp)
  target_link_libraries(e2e_signin_test PRIVATE tovel_startup tovel_test_support GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_signin_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(e2e_signin_test PRIVATE
    TOVEL_EXE="$<TARGET_FILE:tovel>" TOVEL_HOOK_EXE="$<TARGET_FILE:tovel-hook>")
  add_dependencies(e2e_signin_test tovel tovel-hook)
  add_test(NAME e2e_signin
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_signin_test>)
  set_tests_properties(e2e_signin PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 240
    RESOURCE_LOCK tovel_spotify_port)
endif()
