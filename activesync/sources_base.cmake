# Base half of the ActiveSync engine: platform layer, Java bridge and entry points, request
# queue and dispatcher, session and UI files, WBXML conversion.
list(APPEND ACTIVESYNC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform/eas_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jni/eas_jni_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jni/eas_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher/eas_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher/eas_dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher/eas_engine_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_account.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_session_data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_uiconfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_pim_accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wbxml/eas_wbxml_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wbxml/eas_wbxml_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wbxml/eas_xml.cpp)
list(APPEND ACTIVESYNC_INCLUDES
  ${CMAKE_CURRENT_LIST_DIR}/platform
  ${CMAKE_CURRENT_LIST_DIR}/jni
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher
  ${CMAKE_CURRENT_LIST_DIR}/session
  ${CMAKE_CURRENT_LIST_DIR}/wbxml)
