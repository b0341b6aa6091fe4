# imaging_smile: smile detection: models, cascades, mouth patches, the smile engine.
# Defines its area library and appends it to IMAGING_EXTRA_OBJECTS and its exported names to
# IMAGING_EXTRA_EXPORTS (see ../CMakeLists.txt).
