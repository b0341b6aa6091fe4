# Tests of the HAL core. The core is tested alone against scripted entities: its tests link a
# library of the core's own sources with the OS abstraction and debug output it uses, so the
# real entities stay out of the registry.
set(_hal_core_sources ${CAMERA3A_SOURCES})
list(FILTER _hal_core_sources INCLUDE REGEX "/modules/(hal/[a-z_]+|osal/[a-z_]+|dbgctrl/zqt_dbg)\\.cpp$")
add_library(camera3a_hal_core_for_tests STATIC ${_hal_core_sources})
target_include_directories(camera3a_hal_core_for_tests PUBLIC ${CAMERA3A_INCLUDES})
target_link_libraries(camera3a_hal_core_for_tests PUBLIC ${CAMERA3A_LIBS} Threads::Threads)

zjx_add_gtest(NAME camera3a_hal_util_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hal_util_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hal_drv_general_test.cpp
  LIBS camera3a_hal_core_for_tests
  LABELS camera3a)

zjx_add_gtest(NAME camera3a_hal_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hal_core_test.cpp ${CMAKE_CURRENT_LIST_DIR}/hal_fake_entities.cpp
  LIBS camera3a_hal_core_for_tests
  LABELS camera3a)

# The core with the real entities on the simulated camera (linked whole, as kelvard links it).
set(_hal_isp_dir ${CMAKE_CURRENT_BINARY_DIR}/hal_isp)
file(MAKE_DIRECTORY ${_hal_isp_dir})
file(WRITE ${_hal_isp_dir}/camera.table "/dev/video0=isp:${_hal_isp_dir}/camera.conf\n")
zjx_add_gtest(NAME camera3a_hal_isp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hal_isp_test.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,camera3a_fw>"
  LABELS camera3a
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${_hal_isp_dir}/camera.table"
      "ENTITIES_CAMERA_CONF=${_hal_isp_dir}/camera.conf")
if(TARGET camera3a_hal_isp_test)
  target_include_directories(camera3a_hal_isp_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(camera3a_hal_isp_test zjx_devsim)
endif()
