# Programs that connect to X read keyboard names through a library that trips the
# strict string checks; its reads are exempted, nothing else.
function(nimbo_qt_test_environment test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::suppressions=${CMAKE_SOURCE_DIR}/tests/qt_shared/asan.supp")
endfunction()

# Programs that measure their own resident memory against a lying host. AddressSanitizer
# keeps freed blocks in quarantine (256 MiB by default) before it reuses them, so a
# reader that frees and allocates its TLS buffers record by record (OpenSSL under
# libcurl does) would read as holding what it has long freed; a small quarantine keeps
# the figure to what the program holds.
function(nimbo_measures_memory test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=string_append::quarantine_size_mb=8")
endfunction()
