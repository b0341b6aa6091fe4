# imaging_smile: smile detection: the built-in models (smile_models.cpp, written by
# model/convert_smile_cascade.py), cascades and their evaluation, candidate grouping, mouth
# patches, the searches and the smile engine's exported interface. Builds on imaging_fdcore.
imaging_area(imaging_smile smile ENGINE DEPS imaging_fdcore imaging_quavix platform_base
  SOURCES smile_models.cpp smile_cascade.cpp smile_group.cpp smile_patch.cpp smile_search.cpp
          smile_engine.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_smile_objects)
# The models are trained again (about fifteen minutes; python3-opencv, python3-numpy and
# python3-skimage), rewriting the committed smile_models.cpp, with
#   cmake --build <build folder> --target imaging_smile_models
# (TRAINING_CACHE passes through the environment, see model/README.md); review the quality test
# and take the new digest (model/smile_models.sha256) before committing.
add_custom_target(imaging_smile_models
  COMMAND ${ZJX_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/smile/model/convert_smile_cascade.py
          ${IMAGING_HAAR_CASCADES}/haarcascade_smile.xml
          ${CMAKE_CURRENT_SOURCE_DIR}/smile/smile_models.cpp --train
  COMMENT "Training the smile models into smile/smile_models.cpp"
  USES_TERMINAL VERBATIM)
list(APPEND IMAGING_EXTRA_EXPORTS KSSD_InitSmileEngine KSSD_SetKidsPriority KSSD_ResestEngine
  KSSD_UninitSmileEngine KSSD_SmileDetect KSSD_SmileDetect_STATICIMG
  Pixmora_Smile_Detection_GetVersion Pixmora_Blink_Detection_GetVersion SramAlloc
  afSmileDetect_State SmileDegreeOnSeq afRunLookTbOrigin_State)
# The cascade's per-window sums,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(smile/smile_cascade.cpp)
