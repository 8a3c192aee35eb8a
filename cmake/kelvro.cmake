# kelvro_test(NAME src... [LIBS lib...]): a GoogleTest executable linked with the
# support library, registered with ctest test by test.
# Every test source sees tests/support/skips.h first: a skip fails where
# KELVRO_NO_SKIPS is set.
set(KELVRO_SKIPS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../tests/support/skips.h)
function(kelvro_test name)
  cmake_parse_arguments(KT "" "" "LIBS" ${ARGN})
  add_executable(${name} ${KT_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${KELVRO_WARNINGS} -include ${KELVRO_SKIPS_HEADER})
  target_link_libraries(${name} PRIVATE kelvro GTest::gtest GTest::gtest_main GTest::gmock ${KT_LIBS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KELVRO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# kelvro_bench(NAME src... [LIBS lib...]): a Google Benchmark executable (not a test).
function(kelvro_bench name)
  if(NOT KELVRO_BENCH)
    return()
  endif()
  cmake_parse_arguments(KB "" "" "LIBS" ${ARGN})
  add_executable(${name} ${KB_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${KELVRO_WARNINGS})
  target_link_libraries(${name} PRIVATE kelvro benchmark::benchmark ${KB_LIBS})
endfunction()
