# The camera entities behind the HAL's operation tables: the V4L2 media and buffer entities, the sensor,
# flash and ISP (H3A, previewer, CCDC) entities, and the events thread.
set(_entities ${CMAKE_CURRENT_LIST_DIR})
list(APPEND CAMERA3A_SOURCES
  ${_entities}/hal_ent_v4l2.cpp
  ${_entities}/hal_ent_v4l2_buffer.cpp
  ${_entities}/hal_ent_sensor.cpp
  ${_entities}/hal_ent_flash.cpp
  ${_entities}/hal_ent_isp.cpp
  ${_entities}/hal_ent_isp_prev.cpp
  ${_entities}/hal_ent_isp_ccdc.cpp
  ${_entities}/hal_ent_events.cpp
)
list(APPEND CAMERA3A_INCLUDES ${_entities})
list(APPEND CAMERA3A_LIBS platform_kernel)

# Demo helper on the simulated camera (installed beside the simulator). camera3a_fw is linked
# whole: the entities reach the HAL only through their registry records in a linker section.
if(NOT TARGET ispcam_demo)
  add_executable(ispcam_demo ${_entities}/sim/ispcam_demo.cpp)
  target_link_libraries(ispcam_demo PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,camera3a_fw>")
  set_target_properties(ispcam_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/out/sim)
  install(TARGETS ispcam_demo RUNTIME DESTINATION sim)
endif()
