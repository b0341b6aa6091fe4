# Tests of imaging_facefeature (included from ../CMakeLists.txt): the filters, morphology and
# band maps on fixed images, the cascade detector and its eye model, and the detector's points
# on a real photograph from python3-skimage beside hand-labelled points.
zjx_add_gtest(NAME imaging_facefeature_test
  SOURCES facefeature/ff_filter_test.cpp facefeature/ff_filterstate_test.cpp
          facefeature/ff_cascade_test.cpp
          facefeature/ff_contour_test.cpp facefeature/ff_detect_test.cpp
  LIBS imaging_facefeature PNG::PNG LABELS imaging)
imaging_test_internals(imaging_facefeature_test facefeature)
target_compile_definitions(imaging_facefeature_test PRIVATE
  FACEFEATURE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/facefeature/data")
# The detector's frame reader: any format, size, face rectangle and point set, in a buffer of
# exactly the promised size.
zjx_add_fuzz(NAME imaging_facefeature_fuzz SOURCES facefeature/ff_frame_fuzz.cpp
  LIBS imaging_facefeature SECONDS 20 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/facefeature/fuzz_seeds
  LABELS imaging)
imaging_test_internals(imaging_facefeature_fuzz facefeature)
# The chin and cheek refinement's fallbacks on a flat crop.
target_sources(imaging_facefeature_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/facefeature/ff_chin_test.cpp)
