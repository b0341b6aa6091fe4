# imaging_panorama: the panorama engine (panorama/) with its preview feature tracker
# (panorama/tracker/). Capture: the interface, frame capture, the tracker, the motion check,
# frame matching, block rotation, frame order. Stitch: projection, overlaps, tone matching,
# composition, blending, quick view, EXIF and the JPEG output. Builds on imaging_quavix and
# imaging_exif.
set(PANORAMA_CAPTURE_SOURCES pas_mem.cpp)
set(PANORAMA_STITCH_SOURCES pas_softfloat.cpp pas_smoothrender.cpp pas_quickview.cpp pas_exif.cpp pas_strip.cpp
  pas_overlap.cpp pas_tone.cpp)
set(PANORAMA_CAPTURE_EXPORTS)
set(PANORAMA_STITCH_EXPORTS KPS360_Long2Float KPS360_BELong2Float KPS360_Float2Long
  KPS360_BEFloat2Long KPS360_FloatAdd KPS360_BEFloatAdd KPS360_FloatMulti KPS360_BEFloatMulti
  KPS360_FloatDivI KPS360_BEFloatDivI KPS360_FastCos0 KPS360_FastCos1 KPS360_BEFastCos1
  KPS360_FastTan0 KPS360_FastTan1 KPS360_BEFastTan1 KPS360_FastInvTan0 KPS360_FastInvTan1
  KPS360_BEFastInvTan0 KPS360_Int64Add KPS360_Int64Sub KPS360_Multi32to64 KPS360_DivI64to64
  KPS360_DivI64to32 KPS360_Sqrt_INTEGER_2 KPS360_Sqrt_INTEGER_1 KPS360_InvSqrt_FLOAT_WIN32
  KPS360_PASSmoothRender KPS360_PASNFindPath KPS360_SetWeightedFlags
  KPS360_SetWeightedCoefficients KPS360_AllocPyramid KPS360_StartupGaussianPyramid
  KPS360_StartupWeightedGaussianPyramid KPS360_StartupLaplacePyramid
  KPS360_StartupWeightedLaplacePyramid KPS360_ReconstructLaplacePyramid KPS360_Reduce2DShort
  KPS360_Reduce2Dlong KPS360_Expand2DShort KPS360_Expand2Dlong KPS360_Reduce1DShort
  KPS360_Reduce1Dlong KPS360_Expand1DRowShort KPS360_Expand1DRow KPS360_Expand1DColShort
  KPS360_Expand1DCol KPS360_GetOriginOverlapDataHorz KPS360_ReplaceWithLaplaceHorz
  KPS360_PASBlendUV KPS360_KPSZoomTo420P KPS360_KPSZoomBaseImg KPS360_PASGetExifInfo
  KPSSetExifInfo KPSSetExifInfoMode KPSSetExifInfoPanoramalog KPS360_ReSetImageWH
  KPS360_GetFitZoomData KPSDoubleFitZoom420P KPSGetFitInQuickView420P KPSCpoyFitInQuickView420P
  KPS360_ContinuousOutput KPS360_ContinuousOutputVertical
  KPS360_AddScanBuffer_YpUpVp420ToYpUpVp420 KPS360_AddScanBuffer_YpVU420ToYpUpVp420
  KPS360_PASGetJPG KPS360_PASSetOverRc KPS360_PASSetOverRc_and_AdjustY_Improve
  KPS360_PASSetOverRc_and_AdjustY_Improve_Temp_File KPS360_AdjustRCfor3Overlap
  KPS360_PASColorAdjust KPS360_PASColorChange KPS360_GetMinChangeHist KPS360_PASHistChange
  KPS360_PASColorChange_Temp_File KPS360_GetBestHist)
imaging_area(imaging_panorama panorama ENGINE DEPS imaging_exif imaging_jpegkit imaging_quavix platform_base
  SOURCES ${PANORAMA_CAPTURE_SOURCES} ${PANORAMA_STITCH_SOURCES})
list(APPEND IMAGING_EXTRA_OBJECTS imaging_panorama_objects)
list(APPEND IMAGING_EXTRA_EXPORTS ${PANORAMA_CAPTURE_EXPORTS} ${PANORAMA_STITCH_EXPORTS})
# The stitch outputs make their EXIF blocks with the EXIF writer's own interface.
target_include_directories(imaging_panorama_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/exif)
