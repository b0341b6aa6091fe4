# Session half of the ActiveSync engine: engine and HTTP queue, session start and session
# manager, folder storage and hierarchy commands, the Sync command and the item stores.
list(APPEND ACTIVESYNC_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/engine/eas_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/eas_httpq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_session_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session/eas_sync_decisions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adapters/eas_folder_adapt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adapters/eas_item_adapt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/eas_folder_cmds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands/eas_command_seams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync/eas_sync_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync/eas_sync_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync/eas_sync_response.cpp)
list(APPEND ACTIVESYNC_INCLUDES
  ${CMAKE_CURRENT_LIST_DIR}/engine
  ${CMAKE_CURRENT_LIST_DIR}/http
  ${CMAKE_CURRENT_LIST_DIR}/commands
  ${CMAKE_CURRENT_LIST_DIR}/sync
  ${CMAKE_CURRENT_LIST_DIR}/adapters)

# Demo helpers: the loopback ActiveSync server and the JNI glue of the demo's Java host
# (the host class itself is compiled by the demo script from sim/java).
add_library(mailsync_demo_glue SHARED ${CMAKE_CURRENT_LIST_DIR}/sim/mailsync_demo_glue.cpp)
target_link_libraries(mailsync_demo_glue PRIVATE libmailsync platform_jni platform_letterbase)
target_include_directories(mailsync_demo_glue PRIVATE ${ACTIVESYNC_INCLUDES})
set_target_properties(mailsync_demo_glue PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/lib INSTALL_RPATH "$ORIGIN")
install(TARGETS mailsync_demo_glue LIBRARY DESTINATION lib)
install(PROGRAMS ${CMAKE_CURRENT_LIST_DIR}/sim/eas_loopback_server.py DESTINATION sim)
