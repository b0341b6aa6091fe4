# Tests of imaging_facebeauty (included from ../CMakeLists.txt).
zjx_add_gtest(NAME imaging_facebeauty_test
  SOURCES facebeauty/fb_base_test.cpp facebeauty/fb_mask_test.cpp facebeauty/fb_pyramid_test.cpp
          facebeauty/fb_engine_test.cpp
  LIBS imaging_facebeauty platform_testing PNG::PNG LABELS imaging)
imaging_test_internals(imaging_facebeauty_test facebeauty)

# The engine's still reader: any format, size, line bytes, faces, model and level.
zjx_add_fuzz(NAME imaging_facebeauty_fuzz SOURCES facebeauty/fb_engine_fuzz.cpp
  LIBS imaging_facebeauty SECONDS 20 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/facebeauty/fuzz_seeds)
imaging_test_internals(imaging_facebeauty_fuzz facebeauty)
