# imaging_softfocus: the soft focus engine: records, box and gaussian blur, region geometry and
# fill, mask enlargement, the background compositor and the KSF_* interface with the subject
# mask construction. Builds on imaging_quavix.
imaging_area(imaging_softfocus softfocus ENGINE DEPS imaging_facefeature imaging_quavix platform_base
  SOURCES ksfimage.cpp ksfimage_ops.cpp ksfimgfmttrans.cpp ksffacemask.cpp graph.cpp gmmrgb.cpp gaussblur.cpp motionblur.cpp sbrmorphology.cpp ksfgeometry.cpp ksfresize.cpp
          ksfresize_bgr.cpp ksfrgb_yuv.cpp ksfrotate.cpp ksfheadbody.cpp ksfface.cpp ksfhelpers.cpp ksfobject.cpp ksfgraphcut.cpp ksfcompose.cpp ksfbase.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_softfocus_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KSF_InitSoftFocus KSF_SetBackgroundEffect KSF_ImageSoftFocus
  KSF_UninitSoftFocus KSF_GetDefaultParam KSF_GetVersion GB_BlurInitial GB_BlurRelease
  GB_BoxBlurA GB_GaussianBlurA GB_BoxBlurGetModLengthRange GB_BoxBlurCreateModDivBuffer
  GB_MemCopy ksfCircle ksfSeedFill ksfPolyBBox ksfPolyFill ksfFillMask ksfMutiFillMask
  ksfMaskRegion FindSeed ksfDist ksfDist2px ksfImageResize_BL_Piece ksfCreateMask
  ksfSoftFocus_Blur ksfSoftFocus_GB_Piece_Full ksfSoftFocus_MB_Piece_Full MB_BlurInitial
  MB_BlurRelease isbrMorphOp sbrDilate sbrErode sbrClose sbrOpen
  ksfInitGMM ksfIniGraphCut ksfGraphCut ksfIniGraphCut2X2 ksfGraphCut2X2 ksfProcessObject ksfProcessHeadBodySmall ksfMLine
  ksfGrowMask ksfObjectRegion ksfImageResize_BL_ToBGR24 "_ZN7CGmmRgb*"
  ksfRotate_BGR24 ksfRotate_Gray ksfRotate_Face ksfResize_Bilinear_Piece_X
  ksfResize_Bilinear_Piece_Y ksfImageResize_BL_C1 ksfImageResize_NN
  ksfJMemAlloc_Aligned ksfJMemFree_Aligned ksfImgCreate ksfImgRelease ksfImgChunky2Plannar
  ksfImgGetPixel ksfImgCpy ksfImgSet ksfMaskCreate ksfMaskRelease ksfMaskSet ksfMaskCpy
  ksfMask2Img ksfImg2Mask ksfTrimRect ksfImgFmtTrans
  _GetDist ksfGenerateSeeds ksfMidColor ksfFilterSeeds _ColorMask ksfClearMaskFlag
  ksfFaceMaskFromFaceRect ksfBodyRegionPoly ksfHeadBodyDefine ksfHeadBodyFill ksfFineSkinEdge ksfFeatureDetect ksfMutiFillFace Partition_U8 ksfFindMidian ksfFindHistMidian
  ksfImgSetPixel ksfImgOffset ksfImgZoom ksfMask_RemoveHole ksfJMemCpy ksfJMemCpy_C ksfJImgMemCpy
  ksfJImgMemCpy_C ksfMMemInfoStatic Partition_U16 ksfFindMax ksfFindMaxIndex
  ksfYUY2ToBGR24 ksfUYVYToBGR24 ksfYUV420LPToBGR24 ksfYUV420PlanarToBGR24 ksfImgSubtract ksfImgAdd ksfImgMulti ksfImgTune CaculateYuy2
  MB_MBlur_Zero_YUV420_SP MB_MBlur_Nighty_YUV420_SP MB_FillRow8 MB_FillRow16 MB_MotionBlurA_Fill
  "_ZN5Graph*" "_ZNK5Graph*")
# The blurs, the colour model, the morphology and the graph cut,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(softfocus/gaussblur.cpp softfocus/motionblur.cpp softfocus/gmmrgb.cpp
  softfocus/sbrmorphology.cpp softfocus/graph.cpp)
