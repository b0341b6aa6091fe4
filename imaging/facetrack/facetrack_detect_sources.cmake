# Face engine records, set-up, pre-filters, colour models, grouping, searches, tracking,
# post-processing and the multi-scale detectors.
list(APPEND IMAGING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/face_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_prefilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_smooth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_histogram.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_meanshift.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_postprocess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_detect.cpp)
list(APPEND IMAGING_INCLUDES ${CMAKE_CURRENT_LIST_DIR})
