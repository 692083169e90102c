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

# zbx_test_suite(<subsystem> DEPS <libs...>): one GoogleTest executable per tests/ folder.
function(zbx_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/test_main.cpp)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name}_tests PRIVATE ZBX_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${name}"
                             ZBX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                             ZBX_VENV_PYTHON="${PROJECT_SOURCE_DIR}/.venv/bin/python")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} zbx_startup GTest::gtest)
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "ZBX_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data")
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
