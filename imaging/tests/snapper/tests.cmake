# Snapper: the grid composer with every shot layout, the grid geometry, the rescale and quick
# view, and the finished JPEG file read back by exiftool and djpeg.
zjx_add_gtest(NAME imaging_snapper_test SOURCES snapper/snapper_test.cpp
  LIBS imaging_snapper platform_testing LABELS imaging)
imaging_test_internals(imaging_snapper_test snapper)
