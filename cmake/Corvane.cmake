# corvane_library(<module> SOURCES ... DEPS ...): the library of one src/ folder, target corvane_<module>.
function(corvane_library module)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(corvane_${module} STATIC ${ARG_SOURCES})
  target_include_directories(corvane_${module} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvane_${module} PUBLIC ${ARG_DEPS})
endfunction()

# Builds the programs of every test labelled "unit" (and, through their dependencies, the services they
# start): CI builds only these under the sanitizers.
add_custom_target(unit_test_programs)

# corvane_test(<name> SOURCES ... DEPS ... [LABELS ...]): one GoogleTest binary, registered with ctest.
function(corvane_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(unit_test_programs ${name})
  endif()
endfunction()

# corvane_benchmark(<name> SOURCES ... DEPS ...): one Google Benchmark program in bench/.
function(corvane_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# corvane_fuzz_instrument(<target>): the code under a fuzz target carries the coverage instrumentation
# too, or the fuzzer runs blind. Only with CORVANE_FUZZ (tests/CMakeLists.txt sets the sanitizers).
function(corvane_fuzz_instrument target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link ${CORVANE_FUZZ_SANITIZE})
endfunction()

# corvane_fuzz_target(<name> SOURCES ... DEPS ...): one libFuzzer program; scripts/run-fuzz.sh runs it.
function(corvane_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${CORVANE_FUZZ_SANITIZE})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${CORVANE_FUZZ_SANITIZE})
endfunction()
