# 360 viewer: the judge of the files the panorama engine and the snapper write, decoding, the
# drum view against a direct projection of the cylinder and the flat slide show; a fuzz target
# over the viewer's file input.
zjx_add_gtest(NAME imaging_panoramashow_test SOURCES panoramashow/show_test.cpp
  LIBS imaging_panoramashow panorama_sweep platform_testing LABELS imaging)
imaging_test_internals(imaging_panoramashow_test panoramashow exif snapper panorama)
zjx_add_fuzz(NAME imaging_panoramashow_file_fuzz SOURCES panoramashow/show_file_fuzz.cpp
  LIBS imaging_panoramashow SECONDS 10 SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/panoramashow/fuzz_seeds
  LABELS imaging)
