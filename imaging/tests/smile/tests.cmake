# Tests of imaging_smile (included from ../CMakeLists.txt): the model loader and its tables, the
# cascade evaluation, grouping, mouth patches of every format, the searches and the engine's
# exported interface; the detection quality beside OpenCV's smile cascade on labelled crops.
zjx_add_gtest(NAME imaging_smile_test
  SOURCES smile/smile_cascade_test.cpp smile/smile_group_test.cpp smile/smile_patch_test.cpp
          smile/smile_engine_test.cpp smile/smile_degree_test.cpp
  LIBS imaging_smile platform_testing PNG::PNG LABELS imaging)
imaging_test_internals(imaging_smile_test smile)

add_executable(smile_still_tool smile/smile_still_tool.cpp)
target_link_libraries(smile_still_tool PRIVATE imaging_smile)
imaging_test_internals(smile_still_tool smile)
add_test(NAME imaging_smile_quality_test
  COMMAND ${ZJX_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/smile/smile_quality.py
          $<TARGET_FILE:smile_still_tool> ${CMAKE_CURRENT_BINARY_DIR}/smile_quality)
set_tests_properties(imaging_smile_quality_test PROPERTIES LABELS imaging TIMEOUT 120)

# The smile engine's readers of frames: any format, size, line bytes and face rectangles.
zjx_add_fuzz(NAME imaging_smile_frame_fuzz SOURCES smile/smile_frame_fuzz.cpp
  LIBS imaging_smile SECONDS 20 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/smile/fuzz_seeds)
imaging_test_internals(imaging_smile_frame_fuzz smile)

# The committed models are the trainer's output as reviewed (model/README.md).
add_test(NAME imaging_smile_model_digest
  COMMAND sha256sum --check --strict ${PROJECT_SOURCE_DIR}/imaging/smile/model/smile_models.sha256
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/imaging/smile)
set_tests_properties(imaging_smile_model_digest PROPERTIES LABELS imaging TIMEOUT 60)

# Faces per second of the still search (make bench): a smiling face and a face without a smile.
zjx_add_bench(NAME imaging_smile_search_bench SOURCES smile/smile_search_bench.cpp
  LIBS imaging_smile PNG::PNG)
