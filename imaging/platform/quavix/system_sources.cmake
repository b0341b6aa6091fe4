# Directory utilities, log files, platform context and the stubbed OS services of the
# platform base.
list(APPEND IMAGING_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mdir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mplat.cpp)
