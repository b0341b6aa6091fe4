# Tests of the camera client library: its calls in the test's own process against a scripted
# server and against kelvard on the simulated camera.
zjx_add_gtest(NAME camera3a_ivisora_test
  SOURCES ivisora/ivisora_test.cpp server/private_root.cpp
  LIBS camera3a_ivisora_objects camera3a_osal_objects camera3a_protocol_objects camera3a_dtp_author platform_sim_process
       platform_testing LABELS camera3a
  ENV "KELVARD=$<TARGET_FILE:kelvard>" "ZJX_DEVSIM_PRELOAD=${ZJX_DEVSIM_PRELOAD}"
      "TUNING_TEXT=${CMAKE_CURRENT_SOURCE_DIR}/../tuning/imx072_tuning.txt")
target_include_directories(camera3a_ivisora_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/server)
add_dependencies(camera3a_ivisora_test kelvard zjx_devsim)
