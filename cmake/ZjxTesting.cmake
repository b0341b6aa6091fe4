# Test helpers shared by every group: GoogleTest programs, Java programs that run natives in a
# real JVM, and the labels that let one run a single group (ctest -L ril).

if(ZJX_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

# The installed release tree that the acceptance tests (label `acceptance`) drive as the phone's
# platform drives each deliverable: `make test` installs the release build there before the
# tests run. Tests read it as ZJX_OUT_DIR (zjx::testing::installed_path, ZJX_REQUIRE_INSTALLED).
set(ZJX_OUT_DIR "${CMAKE_SOURCE_DIR}/out" CACHE PATH "Installed release tree the acceptance tests drive")

# GoogleTest's and GoogleMock's headers, precompiled once for every test program: they are half
# the compile time of a test file. A compiler cache and a precompiled header exclude each other
# (the header's image names its build folder, so no other clone would hit the cache), so AUTO
# uses it only when the cache is off (no ccache, or CCACHE_DISABLE set).
set(ZJX_GTEST_PCH AUTO CACHE STRING "Precompiled GoogleTest headers for the tests: ON, OFF or AUTO")
set(ZJX_USE_GTEST_PCH OFF)
if(ZJX_TESTS)
  if(ZJX_GTEST_PCH STREQUAL "AUTO")
    set(cache_off FALSE)
    if(NOT CCACHE_PROGRAM OR ("$ENV{CCACHE_DISABLE}" AND NOT "$ENV{CCACHE_DISABLE}" MATCHES "^(0|false|no|disable)$"))
      set(cache_off TRUE)
    endif()
    set(ZJX_USE_GTEST_PCH ${cache_off})
  elseif(ZJX_GTEST_PCH)
    set(ZJX_USE_GTEST_PCH ON)
  endif()
endif()
# The precompiled headers' own target is made by the first test program, in its folder
# (platform/, which every group may use, as the first folder added).
function(zjx_gtest_pch_target)
  if(TARGET zjx_gtest_pch)
    return()
  endif()
  # A program like the tests (so compiled as they are, position independent), with no cases.
  set(source ${CMAKE_BINARY_DIR}/zjx_gtest_pch.cpp)
  file(WRITE ${source} "// The precompiled GoogleTest headers' own program.\n")
  add_executable(zjx_gtest_pch ${source})
  target_link_libraries(zjx_gtest_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(zjx_gtest_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # Some libraries ask their users for -pthread, which the header must then have seen too.
  target_compile_options(zjx_gtest_pch PRIVATE -pthread)
  zjx_gtest_sources_unoptimised(zjx_gtest_pch)
endfunction()

# A GoogleTest program's own sources compile at -O0 in an optimised sanitizer tree (the
# libraries it links keep their level); the precompiled headers match them.
function(zjx_gtest_sources_unoptimised target)
  if(ZJX_SANITIZE AND NOT ZJX_SANITIZE_OPT_LEVEL STREQUAL "0")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Under the sanitizers a process that did not link the sanitizer runtime itself (the JVM, a
# program started with a preload library) must load it first: clang's shared runtime, which the
# sanitized programs and libraries of this tree link too (gcc's libasan for a gcc build).
set(ZJX_ASAN_PRELOAD "")
if(ZJX_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE ZJX_ASAN_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${ZJX_ASAN_PRELOAD}" OR NOT EXISTS "${ZJX_ASAN_PRELOAD}")
    message(FATAL_ERROR "no sanitizer runtime ${runtime} for ${CMAKE_CXX_COMPILER} "
                        "(Debian package libclang-rt-14-dev for clang)")
  endif()
endif()

# zjx_add_gtest(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENV k=v ...] [ARGS ...] [TIMEOUT s]
#               [PARALLEL] [WHOLE])
# The program runs once for all its cases, as the CTest test <n> (cmake/gtest-runner.py), and
# each case is a light CTest test of its own, <n>.<Suite>.<Case>, that reports the case's
# outcome and output from that run: a failing case is named with its output, a skipped one
# (GTEST_SKIP) shows as skipped, and a case that crashes or runs past TIMEOUT seconds fails
# while the cases after it run in a new start of the program. The cases are listed after each
# build of the program (--gtest_list_tests). `ctest -R <case>` runs the case's program whole.
# The cases of one program run one after another (they may share fixed paths or ports); those
# of a PARALLEL program are split over ZJX_GTEST_SHARDS processes that may run at once. WHOLE
# registers the program as one plain test named <n> (a skip still shows as skipped).
set(ZJX_GTEST_SHARDS 4 CACHE STRING "Processes a PARALLEL GoogleTest program's cases are split over")
function(zjx_add_gtest)
  if(NOT ZJX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "PARALLEL;WHOLE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  zjx_gtest_sources_unoptimised(${T_NAME})
  if(ZJX_USE_GTEST_PCH)
    zjx_gtest_pch_target()
    target_precompile_headers(${T_NAME} REUSE_FROM zjx_gtest_pch)
    target_compile_options(${T_NAME} PRIVATE -pthread)
    foreach(source ${T_SOURCES})
      if(source MATCHES "\\.c$")
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "ZJX_BUILD_DIR=${CMAKE_BINARY_DIR}" "ZJX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "ZJX_OUT_DIR=${ZJX_OUT_DIR}" ${T_ENV})
  if(T_WHOLE)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    return()
  endif()
  set(shards 1)
  if(T_PARALLEL)
    set(shards ${ZJX_GTEST_SHARDS})
  endif()
  set(runner ${ZJX_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/gtest-runner.py)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.gtest)
  set(common --program $<TARGET_FILE:${T_NAME}> --cases ${base}.cases --results ${base}
             --shards ${shards})
  set(env_args)
  foreach(item ${env})
    list(APPEND env_args --env ${item})
  endforeach()
  set(label_args)
  foreach(label ${T_LABELS})
    list(APPEND label_args --labels ${label})
  endforeach()
  # The cases, listed once the program is built; CTest reads them through the include file.
  add_custom_command(TARGET ${T_NAME} POST_BUILD
    COMMAND ${runner} list ${common} --name ${T_NAME} --output ${base}.cmake ${label_args}
            ${env_args} -- ${T_ARGS}
    BYPRODUCTS ${base}.cases ${base}.cmake
    VERBATIM)
  file(WRITE ${base}.include.cmake
    "if(EXISTS [==[${base}.cmake]==])\n  include([==[${base}.cmake]==])\n"
    "else()\n  add_test([==[${T_NAME}.NOT_BUILT]==] [==[${T_NAME}.NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}.include.cmake)
  # The program's runs: one, or one per shard. A runner fails only when its program fails
  # outside every case; what happens within a case is that case's outcome.
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    set(test ${T_NAME})
    set(fixture ${T_NAME}.run)
    if(shards GREATER 1)
      set(test ${T_NAME}.shard${shard})
      set(fixture ${T_NAME}.run${shard})
    endif()
    add_test(NAME ${test}
      COMMAND ${runner} run ${common} --shard ${shard} --timeout ${T_TIMEOUT} ${env_args} -- ${T_ARGS})
    set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 3000
      FIXTURES_SETUP ${fixture})
  endforeach()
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
#                   [ENV k=v ...] [ARGS ...] [DEPENDS targets] [LIBRARY_PATH dir])
# The test sees the class directory and the natives' directory on java.library.path, and
# ZJX_BUILD_DIR in its environment. A Java test fails by a non-zero exit status.
function(zjx_add_java_test)
  if(NOT ZJX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;MAIN;TIMEOUT;LIBRARY_PATH" "JAVA_SOURCES;NATIVE_TARGETS;LABELS;ENV;ARGS;DEPENDS" ${ARGN})
  # The natives come from the build's out/lib, or from LIBRARY_PATH (an acceptance test names
  # the installed ${ZJX_OUT_DIR}/lib).
  if(NOT T_LIBRARY_PATH)
    set(T_LIBRARY_PATH ${CMAKE_BINARY_DIR}/out/lib)
  endif()
  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}.classes)
  zjx_add_java_classes(TARGET ${T_NAME}_classes OUTPUT_DIR ${classes}
    SOURCES ${T_JAVA_SOURCES} ${PROJECT_SOURCE_DIR}/platform/testing/java/zjx/test/Check.java
            ${PROJECT_SOURCE_DIR}/platform/testing/java/zjx/test/JsonText.java)
  if(T_NATIVE_TARGETS OR T_DEPENDS)
    add_dependencies(${T_NAME}_classes ${T_NATIVE_TARGETS} ${T_DEPENDS})
  endif()
  set(env "ZJX_BUILD_DIR=${CMAKE_BINARY_DIR}" "ZJX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "ZJX_OUT_DIR=${ZJX_OUT_DIR}")
  if(ZJX_SANITIZE)
    list(APPEND env "LD_PRELOAD=${ZJX_ASAN_PRELOAD}"
         "ASAN_OPTIONS=handle_segv=0:detect_leaks=0:allow_user_segv_handler=1")
  endif()
  add_test(NAME ${T_NAME}
    COMMAND ${JAVA_PROGRAM} -Xss2m -Xshare:off -Djava.library.path=${T_LIBRARY_PATH}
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

# Fuzz targets (libFuzzer): built in the sanitizer tree when the compiler is clang (ZJX_FUZZ, set
# by the top-level list file), where every object carries the coverage feedback libFuzzer needs,
# so a target links the very libraries the tests link. Every `make test` runs each target on its
# seed corpus (any seed that fails fails the test) and then explores for its share of a total
# time, ZJX_FUZZ_BUDGET seconds across all targets, so the suite's cost does not grow with the
# number of targets. `make fuzz` runs every target for ZJX_FUZZ_SECONDS each, keeping its corpus.
# zjx_add_fuzz(NAME n SOURCES ... LIBS ... SEEDS dir [SECONDS s] [LABELS ...])
# SECONDS caps the target's share in the suite.
set(ZJX_FUZZ_BUDGET 64 CACHE STRING
    "Fuzz exploration in the test suite, seconds summed over all targets (after the seeds)")
function(zjx_add_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS;SEEDS" "SOURCES;LIBS;LABELS" ${ARGN})
  # Every target starts from seeds of its own (inputs that reach past its first checks), run as
  # the regression check of each `make test` and as the start of each `make fuzz` corpus.
  if(NOT F_SEEDS OR NOT IS_DIRECTORY "${F_SEEDS}")
    message(FATAL_ERROR "zjx_add_fuzz(${F_NAME}): names no SEEDS folder, or ${F_SEEDS} is missing")
  endif()
  if(NOT ZJX_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} platform_testing_fuzz_resolver)
  # libFuzzer would bring the C++ library in ahead of the sanitizer runtime, which must load
  # first: the C++ library comes last, with the program's other libraries.
  target_link_options(${F_NAME} PRIVATE -nostdlib++ -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE stdc++)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-bin)
  set_property(GLOBAL APPEND PROPERTY ZJX_FUZZ_TARGETS ${F_NAME})
  if(NOT F_SECONDS)
    set(F_SECONDS 0)
  endif()
  # The share is known once every target is registered: zjx_finish_fuzz sets it on zjx_fuzzers.
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzz.sh $<TARGET_FILE:${F_NAME}>
            ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus "${F_SEEDS}"
            $<TARGET_PROPERTY:zjx_fuzzers,ZJX_FUZZ_SHARE> ${F_SECONDS})
  set_tests_properties(${F_NAME} PROPERTIES LABELS "${F_LABELS};fuzz" TIMEOUT 300)
  # A target without seeds is listed with "-" in their place, so that every line has four fields.
  set(seed_field "${F_SEEDS}")
  if(NOT seed_field)
    set(seed_field "-")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZJX_FUZZ_LINES
               "${F_NAME} $<TARGET_FILE:${F_NAME}> ${CMAKE_CURRENT_BINARY_DIR} ${seed_field}")
endfunction()

# Sources whose time goes to loops over every pixel or sample (turns, warps, filters, transforms,
# the software floating point): in the fuzzing tree of `make fuzz` their comparisons are not
# traced. There each comparison is a call into libFuzzer, and in such loops they are a loop bound
# or a sanitizer's pointer check per sample: two thirds of the time of the targets over them,
# telling the search nothing it can use. Their edges are still counted, so every target reaches
# what it reached. zjx_fuzz_untraced(file ...), paths relative to the calling list file.
function(zjx_fuzz_untraced)
  # A name that matches no file would set its property on nothing, silently.
  foreach(file ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "zjx_fuzz_untraced: no ${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
  endforeach()
  if(ZJX_FUZZ_FULL)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  endif()
endfunction()

# Called once at the end of the top-level list file: the target that builds every fuzzer, and
# each one's share of the suite's exploration time (whole seconds, at least one).
function(zjx_finish_fuzz)
  get_property(targets GLOBAL PROPERTY ZJX_FUZZ_TARGETS)
  if(NOT targets)
    return()
  endif()
  list(LENGTH targets count)
  math(EXPR share "${ZJX_FUZZ_BUDGET} / ${count}")
  if(share LESS 1)
    set(share 1)
  endif()
  add_custom_target(zjx_fuzzers DEPENDS ${targets})
  set_target_properties(zjx_fuzzers PROPERTIES ZJX_FUZZ_SHARE ${share})
  # `make fuzz` reads the targets from here: name, program, folder, seed folder (if any).
  get_property(lines GLOBAL PROPERTY ZJX_FUZZ_LINES)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.list CONTENT "${content}\n")
endfunction()
