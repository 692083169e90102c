# zbx_subsystem(<name> [NO_PCH] DEPS <libs...>): one static library per source folder,
# its sources picked up by glob so that adding a header/source pair needs no edit here. In the fuzz
# tree (zbx_fuzz_coverage) the libraries carry the fuzzer's coverage instrumentation. With
# ZBX_LIB_PCH (the sanitizer trees) each library precompiles the standard headers its sources use
# most; a source that forgets one of them still compiles there, so the trees without it (the
# optimized tree, the module's build) are the ones that show it. NO_PCH: a library whose sources
# must include something before the standard headers (Python.h).
option(ZBX_LIB_PCH "Precompile the most used standard headers for the libraries" OFF)
set(zbx_lib_pch_headers <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <limits>
    <map> <memory> <mutex> <optional> <span> <sstream> <string> <string_view> <thread> <unordered_map> <utility>
    <vector>)
function(zbx_subsystem name)
  cmake_parse_arguments(ARG "NO_PCH" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(zbx_${name} STATIC ${sources})
    target_include_directories(zbx_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
    target_link_libraries(zbx_${name} PUBLIC ${ARG_DEPS})
    target_compile_options(zbx_${name} PRIVATE ${zbx_fuzz_coverage})
    if(ZBX_LIB_PCH AND NOT ARG_NO_PCH)
      target_precompile_headers(zbx_${name} PRIVATE ${zbx_lib_pch_headers})
    endif()
  else()
    add_library(zbx_${name} INTERFACE)
    target_include_directories(zbx_${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
    target_link_libraries(zbx_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zbx_test_suite(<name> [DIR <folder>] [LONG <gtest filter>] DEPS <libs...>): one GoogleTest
# executable <name>_tests per tests/ folder; the folder is <name> unless DIR names another
# (secure/base gives secure_base_tests). ZBX_TEST_DIR is that folder. The tests LONG matches are
# long: the ctest test <name> runs them sampled (or skips what cannot be sampled), <name>_long
# (label `long`, defined outside the sanitizer trees) runs them whole with ZBX_LONG_VECTORS=all, in
# a program of their own, <name>_long_tests, built from the sources that define tests of the suites
# LONG names (so that the optimized tree compiles only those; the suite's sources are configure
# dependencies, so that a long test added to another source moves it into that program); with
# SHARDS it is split as the main test is (<name>_long_shard<i>), and <name>_LONG_TESTS names its
# tests. The tests INTEROP matches talk to peer processes: they run as their own ctest test
# <name>_interop (label `interop`) and not in <name>; INTEROP_SHARDS n splits them into n ctest
# tests <name>_interop_shard<i>, named by <name>_INTEROP_TESTS. SHARDS n splits the suite's main
# test into n ctest tests (gtest sharding), so a slow suite does not finish alone at the end of a
# parallel run; the variable <name>_TESTS names the main test's ctest tests for the caller's
# properties.
# ZBX_TEST_CXX_FLAGS (the test command's trees set -O0, -O0 -g0 or -O1 -g0) compiles the test
# programs' own sources; the libraries keep the tree's flags. With ZBX_TEST_PCH the test programs
# share one precompiled gtest.h, which every test source includes anyway.
set(ZBX_TEST_CXX_FLAGS "" CACHE STRING "Extra compile flags of the test programs' own sources")
# ZBX_GTEST_OUTPUT: a folder where each GoogleTest program that ctest runs writes its XML report,
# named after the ctest test (so that the shards of one program keep theirs apart).
set(ZBX_GTEST_OUTPUT "" CACHE PATH "Folder of the GoogleTest XML reports of the ctest tests")
function(zbx_gtest_output)
  if(ZBX_GTEST_OUTPUT)
    foreach(test ${ARGN})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_OUTPUT=xml:${ZBX_GTEST_OUTPUT}/${test}.xml")
    endforeach()
  endif()
endfunction()
option(ZBX_TEST_PCH "Precompile gtest.h once for the test programs" OFF)
function(zbx_test_sources target)
  separate_arguments(flags UNIX_COMMAND "${ZBX_TEST_CXX_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
  if(ZBX_TEST_PCH)
    # The header is made once, by zbx_test_pch: an empty program with the test programs' flags and
    # none of their definitions. A program's own definitions (ZBX_TEST_DIR differs from one to the
    # next) would keep another's header from being used; ones the header was made without do not.
    if(NOT TARGET zbx_test_pch)
      add_executable(zbx_test_pch ${PROJECT_SOURCE_DIR}/tests/test_pch.cpp)
      target_link_libraries(zbx_test_pch PRIVATE GTest::gtest)
      target_compile_options(zbx_test_pch PRIVATE ${flags})
      target_precompile_headers(zbx_test_pch PRIVATE <gtest/gtest.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM zbx_test_pch)
  endif()
endfunction()

# ZBX_TEST_UNITY: the sources of a suite's test program compile in this many groups, each group one
# translation unit (CMake's unity build; the test command's sanitizer tree sets 6: about half the
# processor time of compiling them one by one). A source's group follows from its file name alone,
# so a source added to a suite joins one group and leaves the others as they were. A name a test
# source defines at namespace scope, also in an anonymous namespace, can meet another source's of its
# group: where the two clash, one takes another name. The long tests' programs (a part of a suite's
# sources) and the ThreadSanitizer program (sources with definitions of their own) compile their
# sources one by one.
set(ZBX_TEST_UNITY "0" CACHE STRING "Groups of a suite's test sources that compile together (0: one by one)")

# zbx_test_program(<target> <folder under tests/> <sources...>): a GoogleTest program with the
# test command's compile settings.
function(zbx_test_program target dir)
  add_executable(${target} ${ARGN} ${CMAKE_CURRENT_SOURCE_DIR}/test_main.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ZBX_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
                             ZBX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                             ZBX_VENV_PYTHON="${PROJECT_SOURCE_DIR}/.venv/bin/python")
  zbx_test_sources(${target})
endfunction()

# zbx_sources_of_suites(<out> <gtest filter> <sources...>): the sources that define tests
# (TEST, TEST_F, TEST_P, ...) of the suites the filter names.
function(zbx_sources_of_suites out filter)
  string(REPLACE ":" ";" patterns "${filter}")
  set(found "")
  foreach(source ${ARGN})
    file(STRINGS ${source} lines REGEX "^[A-Z_]*TEST[A-Z_]*\\(")
    foreach(pattern ${patterns})
      string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
      string(REGEX REPLACE "^.*/" "" suite "${suite}")
      string(REPLACE "*" "[A-Za-z0-9_]*" suite "${suite}")
      if(lines MATCHES "TEST[A-Z_]*\\(${suite},")
        list(APPEND found ${source})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(zbx_test_suite name)
  cmake_parse_arguments(ARG "" "DIR;LONG;INTEROP;INTEROP_SHARDS;SHARDS" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  zbx_test_program(${name}_tests ${ARG_DIR} ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} zbx_startup GTest::gtest)
  if(ZBX_TEST_UNITY GREATER 0)
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    foreach(source ${sources})
      get_filename_component(file ${source} NAME)
      string(MD5 hash ${file})
      string(SUBSTRING ${hash} 0 6 hash)
      math(EXPR group "0x${hash} % ${ZBX_TEST_UNITY}")
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${name}_${group})
    endforeach()
  endif()
  set(filter "")
  if(ARG_INTEROP)
    set(filter --gtest_filter=-${ARG_INTEROP})
    if(ARG_INTEROP_SHARDS)
      set(interop_tests "")
      math(EXPR last "${ARG_INTEROP_SHARDS} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}_interop_shard${shard} COMMAND ${name}_tests --gtest_brief=1 --gtest_filter=${ARG_INTEROP})
        set_tests_properties(${name}_interop_shard${shard} PROPERTIES ENVIRONMENT
                             "GTEST_TOTAL_SHARDS=${ARG_INTEROP_SHARDS};GTEST_SHARD_INDEX=${shard}")
        list(APPEND interop_tests ${name}_interop_shard${shard})
      endforeach()
    else()
      add_test(NAME ${name}_interop COMMAND ${name}_tests --gtest_brief=1 --gtest_filter=${ARG_INTEROP})
      set(interop_tests ${name}_interop)
    endif()
    set_tests_properties(${interop_tests} PROPERTIES LABELS interop TIMEOUT 120)
    set(${name}_INTEROP_TESTS ${interop_tests} PARENT_SCOPE)
  endif()
  if(ARG_SHARDS)
    set(tests "")
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_shard${shard} COMMAND ${name}_tests --gtest_brief=1 ${filter})
      set_tests_properties(${name}_shard${shard} PROPERTIES ENVIRONMENT
                           "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${name}_shard${shard})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1 ${filter})
    set(tests ${name})
  endif()
  if(ARG_INTEROP)
    zbx_gtest_output(${interop_tests})
  endif()
  zbx_gtest_output(${tests})
  set(${name}_TESTS ${tests} PARENT_SCOPE)
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "ZBX_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data")
  # The long tests run in an optimized tree; the sanitizer trees leave their program out.
  if(ARG_LONG AND NOT (ZBX_SANITIZE OR ZBX_BUILD_FUZZ OR ZBX_TSAN))
    zbx_sources_of_suites(long_sources "${ARG_LONG}" ${sources})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
    zbx_test_program(${name}_long_tests ${ARG_DIR} ${long_sources})
    target_link_libraries(${name}_long_tests PRIVATE ${ARG_DEPS} zbx_startup GTest::gtest)
    zbx_long_test_program(${name}_long_tests)
    set(long_env "ZBX_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data;ZBX_LONG_VECTORS=all")
    if(ARG_SHARDS)
      set(long_tests "")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}_long_shard${shard} COMMAND ${name}_long_tests --gtest_brief=1 --gtest_filter=${ARG_LONG})
        set_tests_properties(${name}_long_shard${shard} PROPERTIES LABELS long ENVIRONMENT
                             "${long_env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
        list(APPEND long_tests ${name}_long_shard${shard})
      endforeach()
    else()
      add_test(NAME ${name}_long COMMAND ${name}_long_tests --gtest_brief=1 --gtest_filter=${ARG_LONG})
      set_tests_properties(${name}_long PROPERTIES LABELS long ENVIRONMENT "${long_env}")
      set(long_tests ${name}_long)
    endif()
    zbx_gtest_output(${long_tests})
    set(${name}_LONG_TESTS ${long_tests} PARENT_SCOPE)
  endif()
endfunction()

# zbx_long_test_program(<target>): a program the tests labelled long run; the target
# long_test_programs builds them all.
function(zbx_long_test_program target)
  if(NOT TARGET long_test_programs)
    add_custom_target(long_test_programs)
  endif()
  add_dependencies(long_test_programs ${target})
endfunction()

# zbx_bench(<subsystem> DEPS <libs...>): one Google Benchmark program per bench/ folder.
# ZBX_BENCH_CXX_FLAGS compiles the benchmark programs' own sources (the test command's tree, which
# runs each benchmark once to see that it works and times nothing, sets -O1 -g0); the libraries they
# measure keep the tree's flags.
set(ZBX_BENCH_CXX_FLAGS "" CACHE STRING "Extra compile flags of the benchmark programs' own sources")
function(zbx_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_bench ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/bench_main.cpp)
  # bench_size.h: the sizes of a quick run.
  target_include_directories(${name}_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} zbx_startup benchmark::benchmark)
  separate_arguments(flags UNIX_COMMAND "${ZBX_BENCH_CXX_FLAGS}")
  target_compile_options(${name}_bench PRIVATE ${flags})
  # benchmark.h is precompiled once, by the first program, for the sources that include it anyway
  # (the programs share one set of flags and define nothing of their own).
  foreach(source ${sources})
    file(STRINGS ${source} uses REGEX "^#include <benchmark/benchmark.h>")
    if(NOT uses)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_property(first GLOBAL PROPERTY zbx_bench_pch)
  if(first)
    target_precompile_headers(${name}_bench REUSE_FROM ${first})
  else()
    target_precompile_headers(${name}_bench PRIVATE <benchmark/benchmark.h>)
    set_property(GLOBAL PROPERTY zbx_bench_pch ${name}_bench)
  endif()
  if(TARGET benchmarks)
    add_dependencies(benchmarks ${name}_bench)
  endif()
endfunction()
