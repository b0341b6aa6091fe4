# Tests of the auto-focus framework library.

# End to end: the client library drives kelvard, which runs the auto-focus library on the
# simulated camera with its focus lens and focus model.
zjx_add_gtest(NAME camera3a_focusrig_kelvard_test
  SOURCES focusrig/focusrig_kelvard_test.cpp server/private_root.cpp
  LIBS camera3a_ivisora_objects camera3a_osal_objects camera3a_protocol_objects camera3a_dtp_author platform_sim_process
       platform_testing LABELS camera3a
  ENV "KELVARD=$<TARGET_FILE:kelvard>" "ZJX_DEVSIM_PRELOAD=${ZJX_DEVSIM_PRELOAD}"
      "TUNING_TEXT=${CMAKE_CURRENT_SOURCE_DIR}/../tuning/imx072_tuning.txt"
      "AF_TUNING_TEXT=${CMAKE_CURRENT_SOURCE_DIR}/../focusrig/tuning/imx072_af_tuning.txt"
  TIMEOUT 300)
target_include_directories(camera3a_focusrig_kelvard_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/server)
add_dependencies(camera3a_focusrig_kelvard_test kelvard zjx_devsim)

# The library below the server, against a scripted lens-control thread (started through the
# services record of the HAL object the library is handed) and the module's authored tuning;
# and the built library's image, which carries no HAL of its own.
zjx_add_gtest(NAME camera3a_focusrig_test
  SOURCES focusrig/focusrig_test.cpp server/private_root.cpp
  LIBS camera3a_focusrig_objects camera3a_osal_objects camera3a_dtp_objects camera3a_dtp_author platform_base platform_testing
       LABELS camera3a
  ENV "AF_TUNING_TEXT=${CMAKE_CURRENT_SOURCE_DIR}/../focusrig/tuning/imx072_af_tuning.txt"
      "FOCUSRIG_LIBRARY=$<TARGET_FILE:focusrig>")
camera3a_test_internals(camera3a_focusrig_test focusrig)
add_dependencies(camera3a_focusrig_test focusrig)
target_include_directories(camera3a_focusrig_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/server)

# The four tuning-section parsers, fed arbitrary DTP files.
zjx_add_fuzz(NAME camera3a_focusrig_dtp_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/focusrig/dtp_fuzz.cpp
             LIBS camera3a_focusrig_objects camera3a_osal_objects camera3a_dtp_objects
             SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/focusrig/fuzz_seeds/af_tuning LABELS camera3a)
camera3a_test_internals(camera3a_focusrig_dtp_fuzz focusrig)
