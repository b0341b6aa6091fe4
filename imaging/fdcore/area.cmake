# imaging_fdcore: the common base of the smile and facial-feature detectors: arena allocation, images and
# matrices, memory storages, sequences, partitions, integral images and candidate grouping.
# Defines its area library and appends it to IMAGING_EXTRA_OBJECTS and its exported names to
# IMAGING_EXTRA_EXPORTS (see ../CMakeLists.txt).
