# Tests of the face engine's records, set-up, pre-filters, colour models, grouping, searches,
# tracking, post-processing and detectors, and the detection-quality check against OpenCV.
add_library(facetrack_still_harness STATIC facetrack_still_harness.cpp)
target_link_libraries(facetrack_still_harness PUBLIC imaging_core)

zjx_add_gtest(NAME imaging_face_setup_test SOURCES face_setup_test.cpp
  LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_face_prefilter_test SOURCES face_prefilter_test.cpp
  LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_face_tracking_test SOURCES face_tracking_test.cpp
  LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_face_grouping_test SOURCES face_grouping_test.cpp
  LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_face_detect_test SOURCES face_detect_test.cpp
  LIBS facetrack_still_harness LABELS imaging)
target_compile_definitions(imaging_face_detect_test PRIVATE
  FACETRACK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")

add_executable(facetrack_still_tool facetrack_still_tool.cpp)
target_link_libraries(facetrack_still_tool PRIVATE facetrack_still_harness)
find_program(FACETRACK_SYSTEM_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME imaging_face_quality_test
  COMMAND ${FACETRACK_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/facetrack_quality.py
          $<TARGET_FILE:facetrack_still_tool> ${CMAKE_CURRENT_BINARY_DIR}/face_quality)
set_tests_properties(imaging_face_quality_test PROPERTIES LABELS imaging TIMEOUT 120)

zjx_add_bench(NAME imaging_face_detect_bench SOURCES face_detect_bench.cpp
  LIBS facetrack_still_harness)
if(TARGET imaging_face_detect_bench)
  target_compile_definitions(imaging_face_detect_bench PRIVATE
    FACETRACK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
endif()
