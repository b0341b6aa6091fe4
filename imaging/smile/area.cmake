# imaging_smile: smile detection: the built-in models (smile_models.cpp, written by
# model/convert_smile_cascade.py), cascades and their evaluation, candidate grouping, mouth
# patches, the searches and the smile engine's exported interface. Builds on imaging_fdcore.
zjx_add_area_library(imaging_smile smile DEPS imaging_fdcore imaging_quavix platform_base
  SOURCES smile_models.cpp smile_cascade.cpp smile_group.cpp smile_patch.cpp smile_search.cpp
          smile_engine.cpp)
foreach(target imaging_smile imaging_smile_objects)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
endforeach()
list(APPEND IMAGING_EXTRA_OBJECTS imaging_smile_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KSSD_InitSmileEngine KSSD_SetKidsPriority KSSD_ResestEngine
  KSSD_UninitSmileEngine KSSD_SmileDetect KSSD_SmileDetect_STATICIMG
  Pixmora_Smile_Detection_GetVersion Pixmora_Blink_Detection_GetVersion SramAlloc
  afSmileDetect_State)
