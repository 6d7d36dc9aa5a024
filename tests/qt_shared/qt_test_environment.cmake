# Programs that connect to X read keyboard names through a library that trips the
# strict string checks; its reads are exempted, nothing else.
function(nimbo_qt_test_environment test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/qt_shared/asan.supp")
endfunction()
