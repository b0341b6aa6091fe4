# Acceptance tests, one program per deliverable: each drives the installed release files in
# out/ (kelvard from out/bin, the libraries from out/lib through dlopen, the simulated camera,
# its description and the tuning files from out/sim) as the phone's camera service did. The
# shared rig is camera_rig.h; the light model gives the truth the results are checked against.
set(_acceptance_libs platform_isp_scene platform_sim_process platform_testing)
foreach(_deliverable kelvard ivisora focusrig camprobe)
  zjx_add_gtest(NAME camera3a_${_deliverable}_acceptance_test
    SOURCES acceptance/${_deliverable}_acceptance_test.cpp server/private_root.cpp
    LIBS ${_acceptance_libs} ${CMAKE_DL_LIBS} LABELS camera3a acceptance)
  target_include_directories(camera3a_${_deliverable}_acceptance_test
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/server ${CMAKE_CURRENT_SOURCE_DIR}/acceptance)
endforeach()

# The still-capture library runs in a camera process of its own (this program run again with
# the installed device simulator preloaded, after the sanitizer's runtime when there is one).
zjx_add_gtest(NAME camera3a_shotmill_acceptance_test
  SOURCES acceptance/shotmill_acceptance_test.cpp server/private_root.cpp
  LIBS ${_acceptance_libs} ${CMAKE_DL_LIBS} LABELS camera3a acceptance
  ENV "ZJX_ASAN_PRELOAD=${ZJX_ASAN_PRELOAD}")
target_include_directories(camera3a_shotmill_acceptance_test
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/server ${CMAKE_CURRENT_SOURCE_DIR}/acceptance
          ${PROJECT_SOURCE_DIR}/camera3a/shotmill/include ${PROJECT_SOURCE_DIR}/camera3a/ivisora/include)
