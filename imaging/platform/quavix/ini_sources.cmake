# Configuration files (categories of name=value entries): documents, queries, saving and
# single-entry access.
list(APPEND IMAGING_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mini.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mini_save.cpp)
