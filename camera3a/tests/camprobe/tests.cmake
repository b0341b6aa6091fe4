# Tests of the camera test program: its command line run as a process, and the capture-file
# writer in the test process.
zjx_add_gtest(NAME camera3a_camprobe_test
  SOURCES camprobe/camprobe_test.cpp
  LIBS camera3a_camprobe_files_objects camera3a_osal_objects platform_sim_process platform_testing LABELS camera3a
  ENV "CAMPROBE=$<TARGET_FILE:camprobe>")
add_dependencies(camera3a_camprobe_test camprobe)

# A scripted terminal session (tmux) of camprobe against kelvard on the simulated camera, in a
# private mount namespace.
zjx_add_gtest(NAME camera3a_camprobe_session_test
  SOURCES camprobe/camprobe_session_test.cpp server/private_root.cpp
  LIBS platform_sim_process platform_sim_test_support platform_testing LABELS camera3a
  ENV "CAMPROBE=$<TARGET_FILE:camprobe>" "KELVARD=$<TARGET_FILE:kelvard>"
      "ZJX_DEVSIM_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "TUNING_DTP=${CMAKE_BINARY_DIR}/out/sim/imx072.dtp"
  TIMEOUT 120)
target_include_directories(camera3a_camprobe_session_test PRIVATE server)
add_dependencies(camera3a_camprobe_session_test camprobe kelvard zjx_devsim camera3a_tuning_file)
