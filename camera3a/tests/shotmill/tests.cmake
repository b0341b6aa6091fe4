# Tests of the still-capture library: the library's code in the test process on the simulated
# camera (each process writes its own simulator table, see shotmill/shotmill_camera.h), with
# the module's compiled tuning.
set(_shotmill_areas camera3a_config_objects camera3a_dtp_objects camera3a_makernote_objects
    camera3a_exposure_objects camera3a_whitebalance_objects camera3a_isptuning_objects
    camera3a_gbce_objects camera3a_effects_objects camera3a_scenes_objects camera3a_algobase_objects
    camera3a_cmdline_objects camera3a_dbgctrl_objects)
zjx_add_gtest(NAME camera3a_shotmill_test
  SOURCES shotmill/shotmill_test.cpp shotmill/generator_image_test.cpp
  LIBS camera3a_shotmill_objects ${CAMERA3A_CAMERA} ${_shotmill_areas} camera3a_dtp_author
       platform_isp_scene platform_testing LABELS camera3a
  ENV "LD_PRELOAD=${ZJX_DEVSIM_PRELOAD}" "SHOTMILL_DTP=${CMAKE_BINARY_DIR}/out/sim/imx072.dtp")
camera3a_test_internals(camera3a_shotmill_test shotmill)
target_include_directories(camera3a_shotmill_test PRIVATE
  $<TARGET_PROPERTY:camera3a_ivisora_objects,INTERFACE_INCLUDE_DIRECTORIES>)
add_dependencies(camera3a_shotmill_test zjx_devsim camera3a_tuning_file)

# The viewfinder maker note (outside bytes from the 3A server) through the parameter
# conversion and the generator's commands.
zjx_add_fuzz(NAME camera3a_makernote_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shotmill/makernote_fuzz.cpp
             LIBS camera3a_shotmill_objects ${CAMERA3A_CAMERA} ${_shotmill_areas}
             SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/shotmill/fuzz_seeds/makernote LABELS camera3a)
camera3a_test_internals(camera3a_makernote_fuzz shotmill)
if(TARGET camera3a_makernote_fuzz) # the fuzzing build only
  target_include_directories(camera3a_makernote_fuzz PRIVATE
    $<TARGET_PROPERTY:camera3a_ivisora_objects,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
