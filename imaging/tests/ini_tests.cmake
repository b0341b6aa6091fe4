# Configuration files: documents and queries, saving and single-entry access.
zjx_add_gtest(NAME imaging_mini_test SOURCES mini_test.cpp LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_mini_save_test SOURCES mini_save_test.cpp LIBS imaging_core
  LABELS imaging)
