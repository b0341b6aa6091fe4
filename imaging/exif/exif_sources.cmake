# EXIF record, writer and reader of the imaging library.
list(APPEND IMAGING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/exif_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exif_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exif_reader.cpp)
