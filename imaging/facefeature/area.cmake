# imaging_facefeature: facial-feature detection: eye, nose, mouth, contour points.
# Defines its area library and appends it to IMAGING_EXTRA_OBJECTS and its exported names to
# IMAGING_EXTRA_EXPORTS (see ../CMakeLists.txt).
