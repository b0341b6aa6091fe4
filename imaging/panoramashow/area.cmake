# imaging_panoramashow: the 360 panorama viewer (panoramashow/): the judge of a file's user
# comment, the decoding of a 360-degree panorama, the flat slide show and the drum view. Builds
# on the snapper's rescale, the panorama engine's software float, the EXIF reader and the kit.
imaging_area(imaging_panoramashow panoramashow ENGINE
  DEPS imaging_snapper imaging_panorama imaging_exif imaging_jpegkit imaging_quavix platform_base
  SOURCES kps_show.cpp)
target_include_directories(imaging_panoramashow_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/exif
  ${CMAKE_CURRENT_SOURCE_DIR}/panorama)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_panoramashow_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KPS360Judge KPSShow360StitchInit KPSShow360Stitch
  KPS360_SlideShow KPSShow360StitchUninit KPS360_DecoderJpeg2RGB24 KPS360_DecoderJpegfor2DUI
  KPS360_Show420P2BGR565 KPS360_SHOW_DoubleFitZoom420P rgb565_2_rgb888)
