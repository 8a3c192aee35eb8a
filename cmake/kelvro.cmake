# kelvro_layer(NAME [DEPS target...]): the folder's own static library
# kelvro_NAME, from every .cpp in the folder except programs' entry files
# (*_main.cpp, which the folder builds into executables itself). DEPS are the
# lower layers it uses; scripts/check_layers refuses an include of a higher one.
function(kelvro_layer name)
  cmake_parse_arguments(KL "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(NOT sources)
    return()  # a layer still to land
  endif()
  add_library(kelvro_${name} STATIC ${sources})
  target_include_directories(kelvro_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(kelvro_${name} PRIVATE ${KELVRO_WARNINGS})
  target_link_libraries(kelvro_${name} PUBLIC ${KL_DEPS})
  target_link_libraries(kelvro INTERFACE kelvro_${name})
endfunction()

# kelvro_skip_rule(TARGET): every source of the GoogleTest executable TARGET
# sees tests/support/skips.h first, so a skip fails where KELVRO_NO_SKIPS is
# set. kelvro_test applies it; a test executable built otherwise calls it
# itself, and kelvro_check_skip_rule refuses one that does not.
set(KELVRO_SKIPS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../tests/support/skips.h)
function(kelvro_skip_rule target)
  target_compile_options(${target} PRIVATE -include ${KELVRO_SKIPS_HEADER})
  set_property(TARGET ${target} PROPERTY KELVRO_SKIP_RULE ON)
endfunction()

# kelvro_check_skip_rule(DIR): stops the configuration when an executable
# defined in DIR or below links GoogleTest without kelvro_skip_rule: its
# skips would pass unseen where nothing may be skipped.
function(kelvro_check_skip_rule dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    get_target_property(rule ${target} KELVRO_SKIP_RULE)
    if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::" AND NOT rule)
      message(FATAL_ERROR "${target} links GoogleTest without kelvro_skip_rule (cmake/kelvro.cmake)")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kelvro_check_skip_rule(${subdir})
  endforeach()
endfunction()

# kelvro_test(NAME src... [LIBS lib...]): a GoogleTest executable linked with the
# support library, registered with ctest test by test, under the skip rule.
function(kelvro_test name)
  cmake_parse_arguments(KT "" "" "LIBS" ${ARGN})
  add_executable(${name} ${KT_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${KELVRO_WARNINGS})
  kelvro_skip_rule(${name})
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
