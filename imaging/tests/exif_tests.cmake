# Tests of the EXIF record, writer and reader.
find_package(JPEG REQUIRED)
zjx_add_gtest(NAME imaging_exif_record_test SOURCES exif_record_test.cpp LIBS imaging_core
  LABELS imaging)
zjx_add_gtest(NAME imaging_exif_writer_test SOURCES exif_writer_test.cpp
  LIBS imaging_core JPEG::JPEG LABELS imaging)
zjx_add_gtest(NAME imaging_exif_reader_test SOURCES exif_reader_test.cpp
  LIBS imaging_core JPEG::JPEG platform_testing LABELS imaging)
