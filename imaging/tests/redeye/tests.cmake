# Tests of imaging_redeye (included from ../CMakeLists.txt).
zjx_add_gtest(NAME imaging_redeye_test
  SOURCES redeye/rer_base_test.cpp redeye/rer_label_test.cpp redeye/rer_coarse_test.cpp
          redeye/rer_fine_test.cpp redeye/rer_pair_test.cpp redeye/rer_api_test.cpp
          redeye/rer_aux_test.cpp
  LIBS imaging_redeye platform_testing PNG::PNG LABELS imaging)
imaging_test_internals(imaging_redeye_test redeye)

# The engine's reader of stills: any size, line bytes, format, flags, work size and pixels.
zjx_add_fuzz(NAME imaging_redeye_fuzz SOURCES redeye/rer_engine_fuzz.cpp
  LIBS imaging_redeye SECONDS 20 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/redeye/fuzz_seeds)
