# imaging_redeye: the red-eye removal engine: the work pool, reductions and arithmetic
# (rer_base), region labelling and refinement (rer_label). Builds on imaging_quavix.
imaging_area(imaging_redeye redeye ENGINE DEPS imaging_quavix platform_base
  SOURCES rer_base.cpp rer_label.cpp rer_coarse.cpp rer_fine.cpp rer_eye_cascade.cpp
          rer_classifier.cpp rer_pair.cpp rer_api.cpp rer_aux.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_redeye_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KRER_AutoRemove KRER_AutoRemoveEx KRER_GetVersion KRER_MoveTo
  Pmr_AutoRedEyeRemoveEx Pmr_AutoRedEyeRemoveEx2 Pmr_AutoRedEyeRemoveEx_STAT
  Pmr_AutoRedEyeRemoveEx2_STAT)
# The region labelling and the integral images of the classifier,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(redeye/rer_label.cpp redeye/rer_classifier.cpp)
