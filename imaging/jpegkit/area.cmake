# imaging_jpegkit: the JPEG codec kit of the panorama, snapper and viewer engines: pixel-row and
# coefficient-row encoder and decoder and the lossless editor, framed over the system's JPEG
# libraries (libjpeg-turbo's libjpeg and TurboJPEG interfaces). Internal to the library: the
# engines call it, nothing outside does.
find_package(JPEG REQUIRED)
find_library(IMAGING_TURBOJPEG_LIBRARY turbojpeg)
find_path(IMAGING_TURBOJPEG_INCLUDE turbojpeg.h)
if(NOT IMAGING_TURBOJPEG_LIBRARY OR NOT IMAGING_TURBOJPEG_INCLUDE)
  message(FATAL_ERROR "turbojpeg.h or libturbojpeg is missing: install the Debian package libturbojpeg0-dev")
endif()
imaging_area(imaging_jpegkit jpegkit DEPS imaging_quavix platform_base JPEG::JPEG ${IMAGING_TURBOJPEG_LIBRARY}
  SOURCES kjl_common.cpp kjl_encoder.cpp kjl_decoder.cpp kjl_editor.cpp)
target_include_directories(imaging_jpegkit_objects PRIVATE ${IMAGING_TURBOJPEG_INCLUDE})
list(APPEND IMAGING_EXTRA_OBJECTS imaging_jpegkit_objects)
list(APPEND IMAGING_EXTRA_LIBS JPEG::JPEG ${IMAGING_TURBOJPEG_LIBRARY})
# The encoder's per-sample transform, quantisation and entropy coding.
zjx_fuzz_untraced(jpegkit/kjl_encoder.cpp)
