# Tests of the camera entities against the simulated OMAP3 ISP camera: every test binary runs
# with the device simulator preloaded and a table whose camera nodes read one description file
# that the tests rewrite case by case (see entities_camera.h). camera3a_fw is linked whole: the
# entities reach the HAL only through their registry records in a linker section.
set(_entities_tests ${CMAKE_CURRENT_LIST_DIR})
set(_entities_dir ${CMAKE_CURRENT_BINARY_DIR}/entities)
file(MAKE_DIRECTORY ${_entities_dir})

foreach(name v4l2 sensor_flash isp events)
  set(conf ${_entities_dir}/${name}.conf)
  set(table ${_entities_dir}/${name}.table)
  file(WRITE ${table} "/dev/video0=isp:${conf}\n/dev/video1=isp:${conf}\n/dev/video2=isp:${conf}\n/dev/video3=isp:${conf}\n")
  zjx_add_gtest(NAME camera3a_entities_${name}_test
                SOURCES ${_entities_tests}/entities_${name}_test.cpp
                LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,camera3a_fw>" LABELS camera3a
                ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "ZJX_DEVSIM=@${table}" "ENTITIES_CAMERA_CONF=${conf}")
  target_include_directories(camera3a_entities_${name}_test PRIVATE ${_entities_tests})
  add_dependencies(camera3a_entities_${name}_test zjx_devsim)
endforeach()
