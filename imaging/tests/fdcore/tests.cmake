# Tests of imaging_fdcore (included from ../CMakeLists.txt): allocation, work memory, images and
# matrices, storages, sequences, partition and integral images against a real arena.
zjx_add_gtest(NAME imaging_fdcore_test
  SOURCES fdcore/fd_base_test.cpp fdcore/fd_storage_test.cpp fdcore/fd_integral_test.cpp
  LIBS imaging_fdcore LABELS imaging)
