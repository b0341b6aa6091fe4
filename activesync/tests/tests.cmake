# Tests of the ActiveSync engine, one folder an area: platform layer (platform/), WBXML
# conversion checked against libwbxml's own tools (wbxml/), session and UI files, request
# queue and dispatcher (dispatch/), engine, folder commands, Sync and the session manager
# (engine/): one program whose cases run with the phone's file paths redirected by the device
# simulator. The entry points and the Java bridge, a full synchronisation, protocol versions
# and local changes run in a real JVM against the loopback server (jni/).
set(activesync_tests ${CMAKE_CURRENT_LIST_DIR})
set(activesync_server ${CMAKE_CURRENT_SOURCE_DIR}/sim/eas_loopback_server.py)

# Phone paths of the engine's files, redirected under a folder of the build tree.
function(activesync_files_dir var name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/devsim.conf
    "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${dir}/session.eas\n/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${dir}/uiconfig.eas\n/data/data/com.zjx.email/EASPkg.dat=file:${dir}/pkg.dat\n")
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

activesync_files_dir(as_files test_files)
zjx_add_gtest(NAME activesync_test
  SOURCES ${activesync_tests}/platform/platform_test.cpp
          ${activesync_tests}/wbxml/wbxml_test.cpp
          ${activesync_tests}/dispatch/session_files_test.cpp
          ${activesync_tests}/dispatch/dispatcher_test.cpp
          ${activesync_tests}/dispatch/files_fixture.cpp
          ${activesync_tests}/engine/engine_test.cpp
          ${activesync_tests}/engine/sync_test.cpp
          ${activesync_tests}/engine/email_store_test.cpp
          ${activesync_tests}/engine/item_cmds_test.cpp
          ${activesync_tests}/engine/sync_time_test.cpp
          ${activesync_tests}/engine/settings_test.cpp
          ${activesync_tests}/engine/push_provision_test.cpp
          ${activesync_tests}/engine/decisions_test.cpp
          ${activesync_tests}/engine/calendar_test.cpp
          ${activesync_tests}/engine/contacts_test.cpp
          ${activesync_tests}/engine/tasks_test.cpp
          ${activesync_tests}/engine/engine_fixture.cpp
  LIBS activesync_core platform_base platform_testing
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${as_files}/devsim.conf"
      "LETTERBASE_DATA_DIR=${as_files}"
      "ASA_FILES_DIR=${as_files}" "ASB_FILES_DIR=${as_files}" "ASB_SERVER=${activesync_server}")
if(TARGET activesync_test)
  add_dependencies(activesync_test zjx_devsim)
  # The fixtures, and the private headers of the areas the tests reach into.
  target_include_directories(activesync_test PRIVATE ${activesync_tests}/dispatch
    ${activesync_tests}/engine ${CMAKE_CURRENT_SOURCE_DIR}/wbxml
    ${CMAKE_CURRENT_SOURCE_DIR}/adapters ${CMAKE_CURRENT_SOURCE_DIR}/session)
endif()

# Any answer a server may send goes through the engine's WBXML reader (and, for the packet
# log, through libwbxml once the reader has accepted it) and its XML reader.
zjx_add_fuzz(NAME activesync_wbxml_reader_fuzz
  SOURCES ${activesync_tests}/wbxml/wbxml_reader_fuzz.cpp
  LIBS activesync_wbxml activesync_platform
  SEEDS ${activesync_tests}/wbxml/seeds
  LABELS activesync)

# Mail items and item command answers walked from any document the reader accepts.
zjx_add_fuzz(NAME activesync_sync_mail_fuzz
  SOURCES ${activesync_tests}/engine/sync_mail_fuzz.cpp
  LIBS activesync_core
  SEEDS ${activesync_tests}/engine/seeds
  LABELS activesync)

# The application's JNI glue stand-in: binds the Java test host's native methods to the
# engine's entry points (the real glue lives in the email application), and the test-side
# reader of what the engine stored.
add_library(mailsync_testglue SHARED ${activesync_tests}/jni/host_glue.cpp)
target_link_libraries(mailsync_testglue PRIVATE libmailsync platform_jni platform_letterbase)
target_include_directories(mailsync_testglue PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/sim ${CMAKE_CURRENT_SOURCE_DIR}/platform/include
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/include ${CMAKE_CURRENT_SOURCE_DIR}/state/include
  ${CMAKE_CURRENT_SOURCE_DIR}/http/include ${CMAKE_CURRENT_SOURCE_DIR}/adapters/include
  ${CMAKE_CURRENT_SOURCE_DIR}/commands/include ${CMAKE_CURRENT_SOURCE_DIR}/engine/include
  ${CMAKE_CURRENT_SOURCE_DIR}/sync/include ${CMAKE_CURRENT_SOURCE_DIR}/wbxml/include
  ${CMAKE_CURRENT_SOURCE_DIR}/session/include ${PROJECT_SOURCE_DIR}/platform/support/include)
add_library(mailsync_storeprobe SHARED ${activesync_tests}/jni/store_probe.cpp)
target_link_libraries(mailsync_storeprobe PRIVATE libmailsync platform_jni)
target_include_directories(mailsync_storeprobe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/platform/include
  ${CMAKE_CURRENT_SOURCE_DIR}/adapters/include ${CMAKE_CURRENT_SOURCE_DIR}/sync/include
  ${CMAKE_CURRENT_SOURCE_DIR}/engine/include ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/include
  ${CMAKE_CURRENT_SOURCE_DIR}/state/include ${CMAKE_CURRENT_SOURCE_DIR}/wbxml/include
  ${PROJECT_SOURCE_DIR}/platform/support/include)

set(as_java ${activesync_tests}/jni/java/zjx/activesync)
function(activesync_java_test name main)
  activesync_files_dir(dir ${name}_files)
  set(sources ${as_java}/EasEngineHost.java)
  foreach(s ${ARGN})
    list(APPEND sources ${as_java}/${s}.java)
  endforeach()
  zjx_add_java_test(NAME ${name} MAIN zjx.activesync.${main}
    JAVA_SOURCES ${sources} ${as_java}/${main}.java
    NATIVE_TARGETS libmailsync mailsync_testglue mailsync_storeprobe
    DEPENDS zjx_devsim
    LABELS activesync
    ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${dir}/devsim.conf" "LETTERBASE_DATA_DIR=${dir}"
        "ASA_FILES_DIR=${dir}" "ASB_FILES_DIR=${dir}" "ASA_GLUE_LIB=$<TARGET_FILE:mailsync_testglue>"
        "ASB_PROBE_LIB=$<TARGET_FILE:mailsync_storeprobe>" "ASB_SERVER=${activesync_server}"
        # The engine's deliberate pauses pass in protocol time; nothing else here reads it.
        "ZJX_TIME_SCALE=100")
endfunction()
activesync_java_test(activesync_bridge_java EngineBridgeTest)
activesync_java_test(activesync_fullsync_java FullSyncTest SyncStoreProbe LoopbackServer)
activesync_java_test(activesync_versions_java ProtocolVersionsTest SyncStoreProbe LoopbackServer)
activesync_java_test(activesync_local_changes_java LocalChangesTest SyncStoreProbe LoopbackServer)
activesync_java_test(activesync_push_java PushTest SyncStoreProbe LoopbackServer)
activesync_java_test(activesync_search_java SearchTest SyncStoreProbe LoopbackServer)
activesync_java_test(activesync_tasks_java TasksSyncTest SyncStoreProbe LoopbackServer)
activesync_java_test(activesync_java_queue_java JavaQueueTest SyncStoreProbe LoopbackServer JavaQueueHost)
activesync_java_test(activesync_java_stores_java JavaStoresTest SyncStoreProbe LoopbackServer
  FullSyncTest JavaStoresHost ../../com/zjx/email/jni/eas/CalendarSyncData
  ../../com/zjx/email/jni/eas/CalendarSyncExceptionData
  ../../com/zjx/email/jni/eas/CalendarSyncAttendeeData ../../com/zjx/email/jni/eas/ContactSyncData)

# Acceptance: the installed libmailsync's globals and platform layer, as the application's glue
# reaches them (dlopen from out/lib).
zjx_add_gtest(NAME activesync_exports_acceptance_test
  SOURCES ${activesync_tests}/acceptance/mailsync_exports_test.cpp
  LIBS platform_testing ${CMAKE_DL_LIBS}
  LABELS activesync acceptance)

# Acceptance: the tasks class of the installed libmailsync, the same way, with the installed
# tasks sync tool (out/sim/eas_tasks_sync) run against the same server.
activesync_files_dir(as_tasks_acceptance_dir tasks_acceptance_files)
zjx_add_java_test(NAME activesync_tasks_acceptance_test MAIN TasksAcceptance
  JAVA_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim/java/DemoHost.java
               ${activesync_tests}/acceptance/TasksAcceptance.java
  LIBRARY_PATH ${ZJX_OUT_DIR}/lib
  LABELS activesync acceptance
  ENV "LD_PRELOAD=${ZJX_INSTALLED_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${as_tasks_acceptance_dir}/devsim.conf"
      "LETTERBASE_DATA_DIR=${as_tasks_acceptance_dir}" "ZJX_TIME_SCALE=100")

# Acceptance: the installed libmailsync, loaded from out/lib into a real JVM through the
# application's JNI glue installed beside it, against the installed loopback server, its files
# mapped by the installed device simulator (out/sim).
activesync_files_dir(as_acceptance_dir acceptance_files)
zjx_add_java_test(NAME activesync_acceptance_test MAIN MailsyncAcceptance
  JAVA_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sim/java/DemoHost.java
               ${activesync_tests}/acceptance/MailsyncAcceptance.java
  LIBRARY_PATH ${ZJX_OUT_DIR}/lib
  LABELS activesync acceptance
  ENV "LD_PRELOAD=${ZJX_INSTALLED_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${as_acceptance_dir}/devsim.conf"
      "LETTERBASE_DATA_DIR=${as_acceptance_dir}" "ZJX_TIME_SCALE=100")
