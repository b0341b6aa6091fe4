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

# The zoom's crop requests on the simulated camera: the program runs with the device simulator
# preloaded and a table whose camera node reads one description file the cases rewrite.
set(_zoom_camera ${CMAKE_CURRENT_BINARY_DIR}/camprobe_zoom)
file(MAKE_DIRECTORY ${_zoom_camera})
file(WRITE ${_zoom_camera}/camera.table "/dev/video5=isp:${_zoom_camera}/camera.conf\n")
zjx_add_gtest(NAME camera3a_camprobe_zoom_test
  SOURCES camprobe/camprobe_zoom_test.cpp
  LIBS camera3a_camprobe_zoom_objects camera3a_osal_objects platform_testing LABELS camera3a
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${_zoom_camera}/camera.table"
      "ZOOM_CAMERA_CONF=${_zoom_camera}/camera.conf")
add_dependencies(camera3a_camprobe_zoom_test zjx_devsim)
