# Tests of the directory utilities, log files and platform context.
zjx_add_gtest(NAME imaging_mdir_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mdir_test.cpp
  LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_mlog_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mlog_test.cpp
  LIBS imaging_core LABELS imaging)
zjx_add_gtest(NAME imaging_mplat_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mplat_test.cpp
  LIBS imaging_core LABELS imaging)
