# imaging_facefeature: facial-feature detection: eye, nose, mouth and contour points of a face
# (KMFB_FeatureDetect), with its resize, smoothing and corner filters, the feature cascade
# detector and its models (model/ holds the models' generator), band maps, morphology and the
# chin and cheek refinement. Builds on imaging_fdcore.
imaging_area(imaging_facefeature facefeature ENGINE DEPS imaging_fdcore imaging_quavix platform_base
  SOURCES ff_records.cpp ff_filter.cpp ff_filterstate.cpp ff_cascade.cpp
          ${IMAGING_GENERATED}/ff_models.cpp ff_search.cpp ff_morph.cpp
          ff_locate.cpp ff_pipeline.cpp ff_contour.cpp ff_interface.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_facefeature_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KMFB_FeatureDetect afCreateStructuringElementEx
  afReleaseStructuringElement afErode afDilate iafMorphologyInitAlloc iafMorphologyFree
  iafErodeStrip_Rect_8u_C1R iafErodeStrip_8u_C1R iafDilateStrip_Rect_8u_C1R iafDilateStrip_8u_C1R
  afEyeModel afNoseModel afMouthModel afFaceModel)
# The cascade's per-window sums,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(facefeature/ff_cascade.cpp)
