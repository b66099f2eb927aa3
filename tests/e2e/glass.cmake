# The glass backdrop and the settings window in the real program, on a display
# of its own (Xvfb with openbox and xcompmgr), since it moves the pointer,
# presses keys and minimises windows; alone, since the page has 700 ms to ask to be shown.
if(TOVEL_TESTS AND TOVEL_GUI)
  add_executable(e2e_glass_test ${CMAKE_CURRENT_LIST_DIR}/glass_e2e_test.cpp)
  target_link_libraries(e2e_glass_test PRIVATE tovel_settings tovel_platform_x11 tovel_test_support
    GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_glass_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  # A pretend snipping tool: the titled window under a snipping tool's name.
  target_compile_definitions(e2e_glass_test PRIVATE TOVEL_EXE="$<TARGET_FILE:tovel>"
    TITLED_WINDOW_EXE="$<TARGET_FILE:titled_window>")
  add_dependencies(e2e_glass_test tovel titled_window)
  add_test(NAME e2e_glass
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_glass_test>)
  set_tests_properties(e2e_glass PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 240 RUN_SERIAL TRUE)
endif()

# The card capture session on a display of its own, with monitors the test sets.
if(TOVEL_TESTS)
  add_executable(e2e_glass_card_test ${CMAKE_CURRENT_LIST_DIR}/glass_card_test.cpp)
  target_link_libraries(e2e_glass_card_test PRIVATE tovel_glass tovel_platform_x11 GTest::gtest GTest::gtest_main)
  target_include_directories(e2e_glass_card_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME e2e_glass_card
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_glass_card_test>)
  set_tests_properties(e2e_glass_card PROPERTIES TIMEOUT 60)
  add_test(NAME e2e_glass_card_uncomposited
    COMMAND env -u DISPLAY TOVEL_DISPLAY_NO_COMPOSITOR=1 ${PROJECT_SOURCE_DIR}/scripts/with-display
      $<TARGET_FILE:e2e_glass_card_test> --gtest_filter=CardOnX11WithoutCompositor.*)
  set_tests_properties(e2e_glass_card_uncomposited PROPERTIES TIMEOUT 60)
endif()

# The capture stream into a WebKitGTK test page, with a moving pattern, on a display of its own.
if(TOVEL_TESTS AND TOVEL_GUI)
  add_executable(e2e_glass_stream_test ${CMAKE_CURRENT_LIST_DIR}/glass_stream_test.cpp)
  target_link_libraries(e2e_glass_stream_test PRIVATE tovel_glass tovel_island tovel_shell_gtk tovel_platform_x11
    tovel_test_build_assets tovel_test_support GTest::gtest)
  target_include_directories(e2e_glass_stream_test PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME e2e_glass_stream
    COMMAND env -u DISPLAY ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:e2e_glass_stream_test>)
  set_tests_properties(e2e_glass_stream PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0" TIMEOUT 180)
endif()
