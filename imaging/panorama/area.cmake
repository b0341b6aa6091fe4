# imaging_panorama: the panorama engine (panorama/) with its preview feature tracker
# (panorama/tracker/). Capture: the interface, frame capture, the tracker, the motion check,
# frame matching, block rotation, frame order. Stitch: projection, overlaps, tone matching,
# composition, blending, quick view, EXIF and the JPEG output. Builds on imaging_quavix and
# imaging_exif.
set(PANORAMA_CAPTURE_SOURCES pas_mem.cpp tracker/cm_array.cpp tracker/cm_imgproc.cpp
  tracker/cm_tracker.cpp pas_opticalflow.cpp kps_engine.cpp pas_rotate.cpp pas_match.cpp
  pas_order.cpp)
set(PANORAMA_STITCH_SOURCES pas_softfloat.cpp pas_smoothrender.cpp pas_quickview.cpp pas_exif.cpp pas_strip.cpp
  pas_overlap.cpp pas_tone.cpp pas_shear.cpp pas_compose.cpp
  pas_warp.cpp pas_stitch.cpp pas_bands.cpp)
set(PANORAMA_TEMPFILE_SOURCES pas_wtz.cpp pas_wtz_warp.cpp pas_wtz_join.cpp pas_wtz_match.cpp
  pas_seamblend.cpp)
set(PANORAMA_CAPTURE_EXPORTS KPSConfigure KPSTracePreviewImage KPSConformSelect KPSUninitial
  KPS360_Opticalflow KPS360_PointCheck KPS360_SetDirectionInfo KPS360_ObtainDirection KPS360_PointCheckForPCTest
  KPS360_PASComputeDirection KPS360_PASBCJudgeDirection)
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
  KPS360_PASColorChange_Temp_File KPS360_GetBestHist KPS360_lower
  KPS360_PASDstBlockRotate_YUV420P_YpUpVp KPS360_PASDstBlockRotate_YUV420C_YpUV
  KPS360_PASDstBlockRotate_YUV422C KPS360_PASGetDstDataBlock_YUV420P_YpUpVp
  KPS360_PASGetDstData KPS360_PASGetDstData_PanoramaMode KPS360_BlendOver KPS360_BlendOverDG
  KPS360_PASWarpAllImage KPS360_PASWarp KPS360_PASRowStitch KPSGetResultFile
  KPS360_PASGetRowOver KPS360_PASGetRowData KPS360_KPSAddFitinImage KPS360_KPS_GetFitInImage
  KPS360_KPSGetQuickViewZoom KPS360_KPSRealFitInImage KPS360_KPSGetFitInQuickView
  KPS360_GetThumbNailDataFromQuick KPS360_KPSGetQuickViewData KPS360_GetExifInfoData
  KPS360_GetQWData KPS360_GetExifData KPS360_PASGetFinalResult)
set(PANORAMA_TEMPFILE_EXPORTS KPS360_Warp KPS360_KPS_BlockWarp KPS360_TransposeImage
  KPS360_FindPath KPS360_Blend KPS360_ColorTran KPS360_LinearBlend KPS360_WtzStart
  KPS360_WtzStart_Vert KPS360_WtzAddBuffer_Temp_File KPS360_WtzEnd KPS360_SetEncoder
  KPS360_GetEncoder KPS360_GetEdge KPS360_RotateFirstOverlap KPS360_WtzAdd_Vert
  KPS360_Vert_SimilarMatch KPS360_Vert_InitMatch KPS360_Vert_Match KPS360_Vert_GetZoomData
  KPS360_Match KPS360_MatchLayer KPS360_PASFindPath KPS360_PASBlend KPS360_PASRotateImage)
imaging_area(imaging_panorama panorama ENGINE DEPS imaging_exif imaging_jpegkit imaging_quavix platform_base
  SOURCES ${PANORAMA_CAPTURE_SOURCES} ${PANORAMA_STITCH_SOURCES}
  ${PANORAMA_TEMPFILE_SOURCES})
list(APPEND IMAGING_EXTRA_OBJECTS imaging_panorama_objects)
list(APPEND IMAGING_EXTRA_EXPORTS ${PANORAMA_CAPTURE_EXPORTS} ${PANORAMA_STITCH_EXPORTS})
list(APPEND IMAGING_EXTRA_EXPORTS ${PANORAMA_TEMPFILE_EXPORTS})
# The stitch outputs make their EXIF blocks with the EXIF writer's own interface.
target_include_directories(imaging_panorama_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/exif)
# Temp-file mode's output side: the strip outputs with the rotating band writer, and the result
# assembly that joins the encoded strips in the transform domain, with the JPEG file helpers.
set(PANORAMA_TEMPOUT_SOURCES pas_bandout.cpp pas_assemble.cpp pas_tempmatch.cpp
  pas_tempstrip.cpp)
set(PANORAMA_TEMPOUT_EXPORTS KPS360_CreateEncoder_TF KPS360_JPEGEncode_TF KPS360_ResetEncoder_TF
  KPS360_ReleaseEncoder_TF KPS360_CreateEncoder_BF KPS360_JPEGEncode_BF KPS360_SetEncoderPixelFormat
  KPS360_WTZGetCurrData KPS360_WTZReSetOutput KPS360_CharToWChar KPS360_FlushBuffer_CE_LeftRight16
  KPS360_EncoderIramAlloc_CB KPS360_EditorIramAlloc_CB KPS360_DecoderIramAlloc_CB
  KPS360_EncoderIramFree_CB KPS360_EditorIramFree_CB KPS360_DecoderIramFree_CB
  KPS360_FinalStitchBands KPS360_ResetFitImage KPS360_KPSSetQVStruct KPS360_CreateEncoder KPS360_JPEGEncode
  KPS360_ReleaseEncoder KPS360_MModifyJpegFileHeightEx KPS360_ExifMgrCreateReservedExifData
  MyDebug_AddLogotoOpenFile KPS360_InitMatch_PanoramaMode_Temp_File
  KPS360_GetZoomData_ForCutOut_TempFile KPS360_SetTempFilePrefix SaveFirstImage
  KPS360_EncodeFrameStrip)
list(TRANSFORM PANORAMA_TEMPOUT_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/panorama/)
target_sources(imaging_panorama_objects PRIVATE ${PANORAMA_TEMPOUT_SOURCES})
list(APPEND IMAGING_EXTRA_EXPORTS ${PANORAMA_TEMPOUT_EXPORTS})
# The temp-file result finishes the temp-file compositor: built with it.
if(DEFINED PANORAMA_TEMPFILE_SOURCES)
  target_sources(imaging_panorama_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/panorama/pas_tempresult.cpp)
  list(APPEND IMAGING_EXTRA_EXPORTS KPS360_FinalStitch KPS360_GetResultFile_Temp_File)
endif()
# Stitch parameters of temp-file mode over the stored overlap strips.
target_sources(imaging_panorama_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/panorama/pas_tempparam.cpp)
list(APPEND IMAGING_EXTRA_EXPORTS KPS360_CalcStitchParameter_Temp_File)
# Temp-file mode's driving steps: preparation, overlap strips, compositing and strip encoding.
target_sources(imaging_panorama_objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/panorama/pas_tempdrive.cpp)
list(APPEND IMAGING_EXTRA_EXPORTS PSInitialWTZData_Temp_File GetImageOverlap_Hist_YpUpVp KPSGetOverlapInfo KPSGetTempFile
  StartupBlockWarpOverlap_Temp_File)
list(APPEND IMAGING_EXTRA_EXPORTS KPSAddImage_Vert KPS360_AddVirtualData KPS360_GetFirstOverlap)
# The per-pixel kernels: the turn, the compositor's line warp, the software floating point of
# the warp tables, the matchers' reductions, gradients, contrasts and offset scores, and the
# preview tracker's filters, pyramids, corner measure and sub-pixel windows, the band writer, and
# the strip encoder's picture copies (a sixth of a vertical temp-file sweep's time, traced), and
# the joins' seam cut, transpose and blend and the seam smoothing's least-cost path and pyramid
# (an eighth of a vertical sweep's time in comparison calls, traced).
zjx_fuzz_untraced(panorama/pas_rotate.cpp panorama/pas_wtz_warp.cpp panorama/pas_softfloat.cpp
  panorama/pas_match.cpp panorama/pas_wtz_match.cpp panorama/tracker/cm_imgproc.cpp
  panorama/tracker/cm_tracker.cpp panorama/pas_bandout.cpp panorama/pas_tempstrip.cpp
  panorama/pas_wtz_join.cpp panorama/pas_smoothrender.cpp)
