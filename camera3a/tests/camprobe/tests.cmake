# Tests of the camera test program: its command line run as a process, and the capture-file
# writer in the test process.
zjx_add_gtest(NAME camera3a_camprobe_test
  SOURCES camprobe/camprobe_test.cpp
  LIBS camera3a_camprobe_files camera3a_osal platform_testing LABELS camera3a
  ENV "CAMPROBE=$<TARGET_FILE:camprobe>")
add_dependencies(camera3a_camprobe_test camprobe)
