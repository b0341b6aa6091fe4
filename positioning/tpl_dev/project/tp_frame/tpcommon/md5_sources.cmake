# Digest and measurement hand-over records of the engine's common module, added to tp_frame.
list(APPEND TP_FRAME_EXTRA_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/TpMd5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TpMePeRecords.cpp)
