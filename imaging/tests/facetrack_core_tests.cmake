# Tests of the face engine's foundations and model.
find_package(PNG REQUIRED)
zjx_add_gtest(NAME imaging_af_memory_test SOURCES af_memory_test.cpp LIBS imaging_core
  LABELS imaging)
zjx_add_gtest(NAME imaging_af_storage_test SOURCES af_storage_test.cpp LIBS imaging_core
  LABELS imaging)
zjx_add_gtest(NAME imaging_face_cascade_test SOURCES face_cascade_test.cpp
  LIBS imaging_core PNG::PNG LABELS imaging)
