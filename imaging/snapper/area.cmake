# imaging_snapper: the snapper (snapper/): shots composed into a grid, its scaling and quick
# view, and the JPEG file with its EXIF block and thumbnail. Builds on imaging_quavix,
# imaging_exif and imaging_jpegkit.
imaging_area(imaging_snapper snapper ENGINE DEPS imaging_exif imaging_jpegkit imaging_quavix platform_base
  SOURCES kss_api.cpp kss_scale.cpp kss_exif.cpp)
# The EXIF block is made with the EXIF writer's own interface.
target_include_directories(imaging_snapper_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/exif)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_snapper_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KSSInitial KSSAddImage KSSGetResult KSSInitialResult
  KSSInitialImage KSSAddScanBuffer_YpUpVp420ToYpUpVp420 KSSAddScanBuffer_YpUV420ToYpUpVp420
  KSSAddScanBuffer_YUYV422ToYpUpVp420 KSSERROR_INFO KSSZoom_YUV420PToYUV420P_Double
  KSSZoom_YUV420PToYUV420P KSSGetQuickViewImage KSSFitInQV_411Pto422C KSSFitInQV_411PtoRGB16
  KSSInitialFitImage KSSGetJPGFile KSS360SetExif KSS360SetExifInfoDefault
  KSS360SetExifUserComment KSSGetThumbnailImage KSSInitialThumbnailImage)
