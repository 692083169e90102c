# zbx_subsystem(<name> DEPS <libs...>): one static library per source folder,
# its sources picked up by glob so that adding a header/source pair needs no edit here.
function(zbx_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(zbx_${name} STATIC ${sources})
    target_include_directories(zbx_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zbx_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(zbx_${name} INTERFACE)
    target_include_directories(zbx_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(zbx_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zbx_test_suite(<name> [DIR <folder>] [LONG <gtest filter>] DEPS <libs...>): one GoogleTest
# executable <name>_tests per tests/ folder; the folder is <name> unless DIR names another
# (secure/base gives secure_base_tests). ZBX_TEST_DIR is that folder. The tests LONG matches are
# long: the ctest test <name> runs them sampled (or skips what cannot be sampled), <name>_long
# (label `long`, the optimized tree's) runs them whole with ZBX_LONG_VECTORS=all. The tests
# INTEROP matches talk to peer processes: they run as their own ctest test <name>_interop
# (label `interop`) and not in <name>.
function(zbx_test_suite name)
  cmake_parse_arguments(ARG "" "DIR;LONG;INTEROP" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/test_main.cpp)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name}_tests PRIVATE ZBX_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}"
                             ZBX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                             ZBX_VENV_PYTHON="${PROJECT_SOURCE_DIR}/.venv/bin/python")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} zbx_startup GTest::gtest)
  if(ARG_INTEROP)
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1 --gtest_filter=-${ARG_INTEROP})
    add_test(NAME ${name}_interop COMMAND ${name}_tests --gtest_brief=1 --gtest_filter=${ARG_INTEROP})
    set_tests_properties(${name}_interop PROPERTIES LABELS interop TIMEOUT 120)
  else()
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ZBX_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data")
  if(ARG_LONG)
    add_test(NAME ${name}_long COMMAND ${name}_tests --gtest_brief=1 --gtest_filter=${ARG_LONG})
    set_tests_properties(${name}_long PROPERTIES LABELS long ENVIRONMENT
                         "ZBX_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data;ZBX_LONG_VECTORS=all")
  endif()
endfunction()

# zbx_bench(<subsystem> DEPS <libs...>): one Google Benchmark program per bench/ folder.
function(zbx_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_bench ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/bench_main.cpp)
  target_link_libraries(${name}_bench PRIVATE ${ARG_DEPS} zbx_startup benchmark::benchmark)
endfunction()
