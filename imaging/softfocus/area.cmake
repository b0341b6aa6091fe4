# imaging_softfocus: the soft focus engine: records, box and gaussian blur, region geometry and
# fill, mask enlargement, the background compositor and the KSF_* interface with the subject
# mask construction. Builds on imaging_quavix.
imaging_area(imaging_softfocus softfocus ENGINE DEPS imaging_facefeature imaging_quavix platform_base
  SOURCES ksfimage.cpp ksfimage_ops.cpp ksfimgfmttrans.cpp ksffacemask.cpp graph.cpp gmmrgb.cpp gaussblur.cpp motionblur.cpp sbrmorphology.cpp ksfgeometry.cpp ksfresize.cpp
          ksfresize_bgr.cpp ksfrgb_yuv.cpp ksfrotate.cpp ksfheadbody.cpp ksfface.cpp ksfhelpers.cpp ksfobject.cpp ksfgraphcut.cpp ksfcompose.cpp ksfbase.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_softfocus_objects)
# The engine's interface is its six KSF_ operations; its steps stay inside the library.
list(APPEND IMAGING_EXTRA_EXPORTS KSF_InitSoftFocus KSF_SetBackgroundEffect KSF_ImageSoftFocus
  KSF_UninitSoftFocus KSF_GetDefaultParam KSF_GetVersion)
# The blurs, the colour model, the morphology and the graph cut,
# not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(softfocus/gaussblur.cpp softfocus/motionblur.cpp softfocus/gmmrgb.cpp
  softfocus/sbrmorphology.cpp softfocus/graph.cpp)
