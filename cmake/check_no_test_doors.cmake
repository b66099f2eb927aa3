# Fails when a program built without tests still carries what only test builds
# may: a test switch (TOVEL_TEST_HOOK, TOVEL_TEST_*, TOVEL_MOCK_CAPTURE, ...) or a
# test page.
#   cmake -DPROGRAM=path/to/tovel -P check_no_test_doors.cmake
if(NOT PROGRAM)
  message(FATAL_ERROR "check_no_test_doors: PROGRAM is not set")
endif()
file(STRINGS "${PROGRAM}" found REGEX "TOVEL_TEST_|TOVEL_MOCK_|TOVEL_WEBVIEW_CONSOLE|/test-page\\.html|/mascot-test\\.html|/dev/liquid-preview\\.html")
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${PROGRAM} carries test-only parts: ${found}")
endif()
