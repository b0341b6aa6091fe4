# Configuration files: documents and queries, saving and single-entry access.
zjx_add_gtest(NAME imaging_mini_test SOURCES mini_test.cpp LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_mini_save_test SOURCES mini_save_test.cpp LIBS imaging_core
  LABELS imaging)
zjx_add_fuzz(NAME imaging_mini_fuzz SOURCES mini_fuzz.cpp LIBS imaging_core SECONDS 10
  LABELS imaging)
