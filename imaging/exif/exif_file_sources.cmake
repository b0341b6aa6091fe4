# EXIF in JPEG files and the EXIF object.
list(APPEND IMAGING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/exif_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exif_object.cpp)
