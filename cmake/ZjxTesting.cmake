# Test helpers shared by every group: GoogleTest programs, Java programs that run natives in a
# real JVM, and the labels that let one run a single group (ctest -L ril).

if(ZJX_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

# Under the sanitizers a process that did not link the ASan runtime itself (the JVM, a program
# started with a preload library) must load it first.
set(ZJX_ASAN_PRELOAD "")
if(ZJX_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE ZJX_ASAN_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# zjx_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENV k=v ...] [ARGS ...] [TIMEOUT s]
#               [PARALLEL] [WHOLE])
# Each test case of the program is a CTest test of its own, named <n>.<Suite>.<Case>, so a case
# is seen, timed, and shown as skipped (GTEST_SKIP) on its own. The cases of one program never
# run at the same time (they may share fixed paths or ports) unless PARALLEL says they may;
# different programs do. WHOLE registers the program as one test named <n> (for programs that
# a list file runs several times with its own filters); a skip still shows as skipped.
include(GoogleTest)
function(zjx_add_gtest)
  if(NOT ZJX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "PARALLEL;WHOLE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "ZJX_BUILD_DIR=${CMAKE_BINARY_DIR}" "ZJX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENV})
  if(T_WHOLE)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    return()
  endif()
  set(lock RESOURCE_LOCK ${T_NAME})
  if(T_PARALLEL)
    set(lock)
  endif()
  # The discovered cases run under `cmake -E env` with the program's environment: properties
  # handed through discovery cannot carry a list (so a program has one label, too).
  set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "zjx_add_gtest(${T_NAME}): one label per test program")
  endif()
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    EXTRA_ARGS ${T_ARGS}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()

# Compiles Java sources into a class directory during the build.
# zjx_add_java_classes(TARGET t OUTPUT_DIR dir SOURCES a.java ...)
function(zjx_add_java_classes)
  cmake_parse_arguments(J "" "TARGET;OUTPUT_DIR" "SOURCES" ${ARGN})
  set(stamp ${J_OUTPUT_DIR}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${J_OUTPUT_DIR}
    COMMAND ${JAVAC_PROGRAM} -nowarn -d ${J_OUTPUT_DIR} ${J_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${J_SOURCES}
    COMMENT "javac ${J_TARGET}")
  add_custom_target(${J_TARGET} ALL DEPENDS ${stamp})
endfunction()

# Runs a Java main class against native libraries in a real JVM.
# zjx_add_java_test(NAME n MAIN pkg.Class JAVA_SOURCES ... NATIVE_TARGETS ... [LABELS ...]
#                   [ENV k=v ...] [ARGS ...] [DEPENDS targets])
# The test sees the class directory and the natives' directory on java.library.path, and
# ZJX_BUILD_DIR in its environment. A Java test fails by a non-zero exit status.
function(zjx_add_java_test)
  if(NOT ZJX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;MAIN;TIMEOUT" "JAVA_SOURCES;NATIVE_TARGETS;LABELS;ENV;ARGS;DEPENDS" ${ARGN})
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.classes)
  zjx_add_java_classes(TARGET ${T_NAME}_classes OUTPUT_DIR ${classes}
    SOURCES ${T_JAVA_SOURCES} ${PROJECT_SOURCE_DIR}/platform/testing/java/zjx/test/Check.java)
  if(T_NATIVE_TARGETS OR T_DEPENDS)
    add_dependencies(${T_NAME}_classes ${T_NATIVE_TARGETS} ${T_DEPENDS})
  endif()
  set(env "ZJX_BUILD_DIR=${CMAKE_BINARY_DIR}" "ZJX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ZJX_SANITIZE)
    list(APPEND env "LD_PRELOAD=${ZJX_ASAN_PRELOAD}"
         "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:allow_user_segv_handler=1")
  endif()
  add_test(NAME ${T_NAME}
    COMMAND ${JAVA_PROGRAM} -Xss2m -Xshare:off -Djava.library.path=${CMAKE_BINARY_DIR}/out/lib
            -cp ${classes} ${T_MAIN} ${T_ARGS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS};java" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${env};${T_ENV}")
endfunction()

# zjx_add_bench(NAME n SOURCES ... LIBS ...): a Google Benchmark program, run by `make bench`.
function(zjx_add_bench)
  if(NOT ZJX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY ZJX_BENCH_PROGRAMS ${B_NAME})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # One target builds every benchmark (make bench), without the tests beside them.
  if(NOT TARGET zjx_benches)
    add_custom_target(zjx_benches)
  endif()
  add_dependencies(zjx_benches ${B_NAME})
endfunction()

# Fuzz targets (libFuzzer, which needs clang). The main build may use another compiler, so
# the fuzzers are built in a nested clang build under <build>/fuzz, configured with ZJX_FUZZ
# on, where every object is compiled for coverage feedback and AddressSanitizer. The main
# build's tests run each fuzzer for a bounded time from its seed corpus.
# zjx_add_fuzz(NAME n SOURCES ... LIBS ... [SECONDS s] [SEEDS dir] [LABELS ...])
option(ZJX_FUZZ "Nested build of the libFuzzer targets (set by the main build)" OFF)
set(ZJX_FUZZ_SECONDS 8 CACHE STRING "Longest run of one fuzz target in the test suite, seconds")
find_program(ZJX_CLANGXX clang++)
find_program(ZJX_CLANG clang)
function(zjx_add_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS;SEEDS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZJX_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
    return()
  endif()
  if(NOT ZJX_TESTS OR NOT ZJX_CLANGXX OR NOT ZJX_CLANG)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  # The test suite runs every target for a short time (a regression check that keeps CI within
  # its time on two cores); a longer search is one setting away, e.g. -DZJX_FUZZ_SECONDS=300.
  if(F_SECONDS GREATER ZJX_FUZZ_SECONDS)
    set(F_SECONDS ${ZJX_FUZZ_SECONDS})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZJX_FUZZ_TARGETS ${F_NAME})
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzz.sh ${CMAKE_BINARY_DIR}/fuzz/fuzz-bin/${F_NAME}
            ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus "${F_SEEDS}" ${F_SECONDS})
  math(EXPR timeout "${F_SECONDS} + 120")
  set_tests_properties(${F_NAME} PROPERTIES LABELS "${F_LABELS};fuzz" TIMEOUT ${timeout})
endfunction()

# Called once at the end of the top-level list file: one target builds every registered
# fuzzer in the nested clang build.
function(zjx_finish_fuzz)
  get_property(targets GLOBAL PROPERTY ZJX_FUZZ_TARGETS)
  if(ZJX_FUZZ OR NOT targets)
    return()
  endif()
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  set(launcher "")
  if(CCACHE_PROGRAM)
    set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
  endif()
  add_custom_target(zjx_fuzzers ALL
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${fuzz_dir} -G Ninja
            -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=${ZJX_CLANG}
            -DCMAKE_CXX_COMPILER=${ZJX_CLANGXX} -DZJX_FUZZ=ON -DZJX_SANITIZE=OFF -DZJX_TESTS=ON -DZJX_BENCH=OFF
            ${launcher} > ${fuzz_dir}.configure.log
    COMMAND ${CMAKE_COMMAND} --build ${fuzz_dir} --target ${targets}
    COMMENT "Building the fuzz targets with clang"
    USES_TERMINAL VERBATIM)
endfunction()
