# Panorama engine: the simulated sweep (pano_sweep.*) over a scene of python3-skimage
# photographs that make_scene.py writes at build time, and the capture half's tests: the
# tracker's toolkit and flow, the motion check, configuration and frame capture, block
# rotation, frame matching with the closure of a full circle, and frame order.
set(PANORAMA_SCENE ${CMAKE_CURRENT_BINARY_DIR}/panorama_scene.ppm)
add_custom_command(OUTPUT ${PANORAMA_SCENE}
  COMMAND ${ZJX_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/panorama/make_scene.py 4750 600 ${PANORAMA_SCENE}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/panorama/make_scene.py
  COMMENT "Writing the panorama test scene (python3-skimage photographs)" VERBATIM)
add_custom_target(panorama_scene DEPENDS ${PANORAMA_SCENE})
add_library(panorama_sweep STATIC panorama/pano_sweep.cpp panorama/sweep_score.cpp)
target_link_libraries(panorama_sweep PUBLIC imaging_panorama platform_testing)
# The renderer runs per pixel of every simulated frame, the scores per pixel of every result:
# optimised even in debug trees.
target_compile_options(panorama_sweep PRIVATE -O2)
target_include_directories(panorama_sweep PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/panorama)
target_compile_definitions(panorama_sweep PUBLIC PANORAMA_SCENE="${PANORAMA_SCENE}")
add_dependencies(panorama_sweep panorama_scene)

zjx_add_gtest(NAME imaging_panorama_capture_test
  SOURCES panorama/tracker_test.cpp panorama/capture_test.cpp panorama/match_test.cpp
  LIBS panorama_sweep platform_testing LABELS imaging)
imaging_test_internals(imaging_panorama_capture_test panorama panorama/tracker)

# The capture path's frame readers: any format, size, line bytes and pixels, never a read
# outside the frame.
zjx_add_fuzz(NAME imaging_panorama_frame_fuzz SOURCES panorama/frame_fuzz.cpp
  LIBS imaging_panorama SECONDS 10 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/panorama/fuzz_seeds/frame)
imaging_test_internals(imaging_panorama_frame_fuzz panorama panorama/tracker)

# The matcher's frame inputs: any planar format, size, line bytes and pixels.
zjx_add_fuzz(NAME imaging_panorama_match_fuzz SOURCES panorama/match_fuzz.cpp
  LIBS imaging_panorama SECONDS 10 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/panorama/fuzz_seeds/match)
imaging_test_internals(imaging_panorama_match_fuzz panorama)

# The temp-file compositor's picture input: any format, size, line bytes, pixels, direction
# and pair offsets, never a read or write outside a plane or the work area.
zjx_add_fuzz(NAME imaging_panorama_tempfile_fuzz SOURCES panorama/tempfile_fuzz.cpp
  LIBS imaging_panorama SECONDS 10 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/panorama/fuzz_seeds/tempfile)
imaging_test_internals(imaging_panorama_tempfile_fuzz panorama)
# Temp-file mode's output side: the rotating band writer, the result assembly in the transform
# domain (read back by djpeg and exiftool) and the JPEG file helpers.
zjx_add_gtest(NAME imaging_panorama_tempout_test SOURCES panorama/tempout_test.cpp
  LIBS panorama_sweep platform_testing LABELS imaging)
imaging_test_internals(imaging_panorama_tempout_test panorama exif)
# The temp-file assembly over strips of any bytes, and the band writer with any geometry.
zjx_add_fuzz(NAME imaging_panorama_tempout_fuzz SOURCES panorama/tempout_fuzz.cpp
  LIBS imaging_panorama SECONDS 10 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/panorama/fuzz_seeds/tempout)
imaging_test_internals(imaging_panorama_tempout_fuzz panorama exif)
# Vertical temp-file sweeps of a camera turned a quarter, and one sweep through both the temp-file
# and the in-memory mode compared; scored by scikit-image in the build's own Python.
target_sources(imaging_panorama_tempout_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/panorama/tempmodes_test.cpp)
target_compile_definitions(imaging_panorama_tempout_test PRIVATE PANORAMA_PYTHON="${ZJX_PYTHON3}")
# Temp-file mode's vertical picture calls over pictures of any format, size, line bytes and
# pixels: compositing, the band output and edge band written back into them, their strips.
zjx_add_fuzz(NAME imaging_panorama_tempvert_fuzz SOURCES panorama/tempvert_fuzz.cpp
  LIBS imaging_panorama SECONDS 10 LABELS imaging
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/panorama/fuzz_seeds/tempvert)
imaging_test_internals(imaging_panorama_tempvert_fuzz panorama)
