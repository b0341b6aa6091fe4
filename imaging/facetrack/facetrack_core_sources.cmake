# Face engine foundations and model: working memory, storages and sequences, the cascade and
# its model table, integral images and window classification.
list(APPEND IMAGING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/af_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/af_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_cascade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_classify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_model_table.cpp)
list(APPEND IMAGING_INCLUDES ${CMAKE_CURRENT_LIST_DIR})
