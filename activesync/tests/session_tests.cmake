# Tests of the engine's session half: engine requests and answers, folder storage and the
# hierarchy commands, the Sync records, builder and handler (in-process, against the email
# core library and the session files redirected by the device simulator), and a full
# synchronisation from a real JVM against the loopback ActiveSync server.
set(asb_files ${CMAKE_CURRENT_BINARY_DIR}/session_files)
file(MAKE_DIRECTORY ${asb_files})
file(WRITE ${asb_files}/devsim.conf
  "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${asb_files}/session.eas\n/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${asb_files}/uiconfig.eas\n/data/data/com.zjx.email/EASPkg.dat=file:${asb_files}/pkg.dat\n")

zjx_add_gtest(NAME activesync_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_engine_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/session_sync_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/session_fixture.cpp
  LIBS activesync_objects platform_base platform_testing
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${asb_files}/devsim.conf"
      "ASB_FILES_DIR=${asb_files}" "ASB_SERVER=${CMAKE_CURRENT_LIST_DIR}/../sim/eas_loopback_server.py")
if(TARGET activesync_session_test)
  add_dependencies(activesync_session_test zjx_devsim)
  target_include_directories(activesync_session_test PRIVATE ${ACTIVESYNC_INCLUDES})
endif()

add_library(mailsync_storeprobe SHARED ${CMAKE_CURRENT_LIST_DIR}/session_store_probe.cpp)
target_link_libraries(mailsync_storeprobe PRIVATE libmailsync platform_jni platform_letterbase)
target_include_directories(mailsync_storeprobe PRIVATE ${ACTIVESYNC_INCLUDES})

set(asb_java_files ${CMAKE_CURRENT_BINARY_DIR}/session_java_files)
file(MAKE_DIRECTORY ${asb_java_files})
file(WRITE ${asb_java_files}/devsim.conf
  "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${asb_java_files}/session.eas\n/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${asb_java_files}/uiconfig.eas\n/data/data/com.zjx.email/EASPkg.dat=file:${asb_java_files}/pkg.dat\n")
zjx_add_java_test(NAME activesync_session_fullsync_java MAIN zjx.activesync.FullSyncTest
  JAVA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/EasEngineHost.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/SyncStoreProbe.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/LoopbackServer.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/FullSyncTest.java
  NATIVE_TARGETS libmailsync mailsync_testglue mailsync_storeprobe
  DEPENDS zjx_devsim
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${asb_java_files}/devsim.conf"
      "ASB_FILES_DIR=${asb_java_files}" "ASA_GLUE_LIB=$<TARGET_FILE:mailsync_testglue>"
      "ASB_PROBE_LIB=$<TARGET_FILE:mailsync_storeprobe>"
      "ASB_SERVER=${CMAKE_CURRENT_LIST_DIR}/../sim/eas_loopback_server.py")

set(asb_version_files ${CMAKE_CURRENT_BINARY_DIR}/session_version_files)
file(MAKE_DIRECTORY ${asb_version_files})
file(WRITE ${asb_version_files}/devsim.conf
  "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${asb_version_files}/session.eas\n/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${asb_version_files}/uiconfig.eas\n/data/data/com.zjx.email/EASPkg.dat=file:${asb_version_files}/pkg.dat\n")
zjx_add_java_test(NAME activesync_session_versions_java MAIN zjx.activesync.ProtocolVersionsTest
  JAVA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/EasEngineHost.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/SyncStoreProbe.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/LoopbackServer.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/ProtocolVersionsTest.java
  NATIVE_TARGETS libmailsync mailsync_testglue mailsync_storeprobe
  DEPENDS zjx_devsim
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${asb_version_files}/devsim.conf"
      "ASB_FILES_DIR=${asb_version_files}" "ASA_GLUE_LIB=$<TARGET_FILE:mailsync_testglue>"
      "ASB_PROBE_LIB=$<TARGET_FILE:mailsync_storeprobe>"
      "ASB_SERVER=${CMAKE_CURRENT_LIST_DIR}/../sim/eas_loopback_server.py")

set(asb_local_files ${CMAKE_CURRENT_BINARY_DIR}/session_local_files)
file(MAKE_DIRECTORY ${asb_local_files})
file(WRITE ${asb_local_files}/devsim.conf
  "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${asb_local_files}/session.eas\n/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${asb_local_files}/uiconfig.eas\n/data/data/com.zjx.email/EASPkg.dat=file:${asb_local_files}/pkg.dat\n")
zjx_add_java_test(NAME activesync_session_local_changes_java MAIN zjx.activesync.LocalChangesTest
  JAVA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/EasEngineHost.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/SyncStoreProbe.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/LoopbackServer.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/LocalChangesTest.java
  NATIVE_TARGETS libmailsync mailsync_testglue mailsync_storeprobe
  DEPENDS zjx_devsim
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${asb_local_files}/devsim.conf"
      "ASB_FILES_DIR=${asb_local_files}" "ASA_GLUE_LIB=$<TARGET_FILE:mailsync_testglue>"
      "ASB_PROBE_LIB=$<TARGET_FILE:mailsync_storeprobe>"
      "ASB_SERVER=${CMAKE_CURRENT_LIST_DIR}/../sim/eas_loopback_server.py")
