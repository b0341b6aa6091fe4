# HAL core: the HAL object and registry, image pipe, statistics queues, event distribution,
# rectangle helpers and H3A window distribution.
list(APPEND CAMERA3A_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/hal_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_ipipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_ipipe_private.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_ipipe_ctrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_stat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_lens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hal_eeprom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drv_general.cpp)
list(APPEND CAMERA3A_INCLUDES ${CMAKE_CURRENT_LIST_DIR})
