# Tests of the engine's base half: platform layer, session and UI files (through the device
# simulator's file redirection, so the phone's absolute paths stay untouched), request queue
# and dispatcher, WBXML conversion checked against libwbxml's own tools, and the entry
# points and Java bridge in a real JVM.
find_program(WBXML2XML_PROGRAM wbxml2xml)

zjx_add_gtest(NAME activesync_base_platform_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_platform_test.cpp
  LIBS activesync_core
  LABELS activesync)

set(asa_files ${CMAKE_CURRENT_BINARY_DIR}/base_files)
file(MAKE_DIRECTORY ${asa_files})
set(asa_devsim
  "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${asa_files}/session.eas;/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${asa_files}/uiconfig.eas")
file(WRITE ${asa_files}/devsim.conf "${asa_devsim}\n")

zjx_add_gtest(NAME activesync_base_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_session_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base_dispatcher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base_files_fixture.cpp
  LIBS activesync_core
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${asa_files}/devsim.conf"
      "ASA_FILES_DIR=${asa_files}")
if(TARGET activesync_base_session_test)
  add_dependencies(activesync_base_session_test zjx_devsim)
endif()

zjx_add_gtest(NAME activesync_base_wbxml_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_wbxml_test.cpp
  LIBS activesync_core
  LABELS activesync
  ENV "WBXML2XML=${WBXML2XML_PROGRAM}")

# The application's JNI glue stand-in: binds the Java test host's native methods to the
# engine's entry points (the real glue lives in the email application).
add_library(mailsync_testglue SHARED ${CMAKE_CURRENT_LIST_DIR}/base_host_glue.cpp)
target_link_libraries(mailsync_testglue PRIVATE libmailsync platform_jni platform_letterbase)
target_include_directories(mailsync_testglue PRIVATE ${ACTIVESYNC_INCLUDES})

set(asa_java_files ${CMAKE_CURRENT_BINARY_DIR}/base_java_files)
file(MAKE_DIRECTORY ${asa_java_files})
file(WRITE ${asa_java_files}/devsim.conf
  "/data/data/com.zjx.email/EAS_SESSION.EAS=file:${asa_java_files}/session.eas\n/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:${asa_java_files}/uiconfig.eas\n")
zjx_add_java_test(NAME activesync_base_bridge_java MAIN zjx.activesync.EngineBridgeTest
  JAVA_SOURCES ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/EasEngineHost.java
               ${CMAKE_CURRENT_LIST_DIR}/java/zjx/activesync/EngineBridgeTest.java
  NATIVE_TARGETS libmailsync mailsync_testglue
  DEPENDS zjx_devsim
  LABELS activesync
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${asa_java_files}/devsim.conf"
      "ASA_FILES_DIR=${asa_java_files}" "ASA_GLUE_LIB=$<TARGET_FILE:mailsync_testglue>")

# Any answer a server may send goes through the engine's WBXML reader (and, for the packet
# log, through libwbxml once the reader has accepted it).
zjx_add_fuzz(NAME activesync_wbxml_reader_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wbxml/wbxml_reader_fuzz.cpp
  LIBS activesync_core
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/wbxml/seeds
  LABELS activesync)
