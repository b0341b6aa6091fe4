# Tests of imaging_facebeauty (included from ../CMakeLists.txt).
zjx_add_gtest(NAME imaging_facebeauty_test
  SOURCES facebeauty/fb_engine_test.cpp
  LIBS imaging_facebeauty platform_testing PNG::PNG LABELS imaging)
imaging_test_internals(imaging_facebeauty_test facebeauty)
