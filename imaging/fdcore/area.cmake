# imaging_fdcore: the common base of the smile and facial-feature detectors: arena allocation,
# images and matrices, memory storages, sequences, partitions and integral images. Its headers
# sit in fdcore/include/ and are published to the libraries that build on it. Nothing here is
# exported.
imaging_area(imaging_fdcore fdcore DEPS imaging_quavix platform_base
  SOURCES fd_base.cpp fd_storage.cpp fd_integral.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_fdcore_objects)
# The integral images,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(fdcore/fd_integral.cpp)
