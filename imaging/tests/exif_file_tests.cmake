# Tests of EXIF in JPEG files and of the EXIF object, and the reader's fuzz entry.
find_package(JPEG REQUIRED)
zjx_add_gtest(NAME imaging_exif_file_test SOURCES exif_file_test.cpp exif_reader_fuzz.cpp
  LIBS imaging_core JPEG::JPEG LABELS imaging)
zjx_add_gtest(NAME imaging_exif_object_test SOURCES exif_object_test.cpp
  LIBS imaging_core JPEG::JPEG LABELS imaging)
zjx_add_fuzz(NAME imaging_exif_reader_fuzz SOURCES exif_reader_fuzz.cpp LIBS imaging_core
  SECONDS 10 LABELS imaging)
