# Tests of imaging_redeye (included from ../CMakeLists.txt).
zjx_add_gtest(NAME imaging_redeye_test
  SOURCES redeye/rer_base_test.cpp redeye/rer_label_test.cpp redeye/rer_coarse_test.cpp
          redeye/rer_fine_test.cpp redeye/rer_api_test.cpp
  LIBS imaging_redeye platform_testing LABELS imaging)
imaging_test_internals(imaging_redeye_test redeye)
