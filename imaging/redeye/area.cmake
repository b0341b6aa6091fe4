# imaging_redeye: the red-eye removal engine: the work pool, reductions and arithmetic
# (rer_base), region labelling and refinement (rer_label). Builds on imaging_quavix.
imaging_area(imaging_redeye redeye ENGINE DEPS imaging_quavix platform_base
  SOURCES rer_base.cpp rer_label.cpp rer_coarse.cpp rer_fine.cpp rer_eye_cascade.cpp
          rer_classifier.cpp rer_pair.cpp rer_api.cpp rer_aux.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_redeye_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KRER_AutoRemove KRER_AutoRemoveEx KRER_GetVersion KRER_MoveTo
  Pmr_AutoRedEyeRemoveEx Pmr_AutoRedEyeRemoveEx2 Pmr_AutoRedEyeRemoveEx_STAT
  Pmr_AutoRedEyeRemoveEx2_STAT)
# Routines offered beside the entry points that the engine's own steps do not call: the
# duplicate-seed test and dotted outline of the driver, the coarse stage's mask operations, the
# older pairing rule and search-window variant with their accessors of the mate search, the
# colour, resizing, gradient, thumbnail and integral routines, and the pool's release of every
# block and the region list's removal of its weakest entries.
list(APPEND IMAGING_EXTRA_EXPORTS isDuplicatSeed DEBUG_DrawRect
  TRedEyeCoarseDetect_FillHoles_Single TRedEyeCoarseDetect_Shrink TRedEyeCoarseDetect_Expand
  EyePose_GetEyeRectEx EyePair_resolveConflict MateFeatureMap_GetLeye MateFeatureMap_GetLwin
  EyeMatchEx_Init EyeMatchEx_Release EyeMatch_getSearchWindowEx EyeMatch_GetHorizonSearchWindowEx
  EyeMatch_getEyeSize EyeMatch_MatchByCorrelation EyeMatch_GetRedMapImage
  EyeMatch_GetRedMapImageCBYCRY rgb2hsv rgb2h rgb2sv sRGB2HSV ycbcr2rgb imminus_gray imresize
  imresizes imresize_rgb_s sobel_dir sobel_for_match laplace_ycbycr CropThumbImage_CBYCRY
  IsValidPitch IsValidPitch_CBYCRY IntegralTwoImage MemPoolUninit TRegionLabel_RemoveWorst)
# The region labelling and the integral images of the classifier,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(redeye/rer_label.cpp redeye/rer_classifier.cpp)
