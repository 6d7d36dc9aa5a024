find_package(GTest REQUIRED)

# nimbo_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|integration|gui ...]
#                [TIMEOUT seconds])
# One GoogleTest program is one CTest test. It runs through tests/support/isolate,
# which gives it its own HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR.
# What every test program runs with.
# intercept_tls_get_addr=0: the leak checker of this compiler's sanitizer runtime takes
# a thread-local block that happens to start 16 bytes into a page for one with the
# header old C libraries put there, reads the two words before it as an address and a
# length, and its scan at exit then dies ("Tracer caught signal 11") with no leak to
# report. Without the interception the blocks are still scanned: the C library
# allocates them with malloc and keeps them in the thread's vector, which is scanned.
set(NIMBO_TEST_ENVIRONMENT
    "NIMBO_BUILD_DIR=${CMAKE_BINARY_DIR};NIMBO_SOURCE_DIR=${CMAKE_SOURCE_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:intercept_tls_get_addr=0")
if(NIMBO_TSAN)
  # Keeps Qt's locks visible to the sanitizer (tests/support/tsan_library_locks.c).
  list(APPEND NIMBO_TEST_ENVIRONMENT "LD_PRELOAD=${CMAKE_BINARY_DIR}/tests/support/libnimbo_tsan_library_locks.so")
endif()

function(nimbo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} nimbo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/isolate $<TARGET_FILE:${name}>)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # ThreadSanitizer runs the same work several times slower.
  if(NIMBO_TSAN)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  if(NIMBO_TSAN)
    add_dependencies(${name} nimbo_tsan_library_locks)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${NIMBO_TEST_ENVIRONMENT}")
endfunction()
