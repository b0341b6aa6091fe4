# imaging_panorama: the panorama engine (panorama/) with its preview feature tracker
# (panorama/tracker/). Capture: the interface, frame capture, the tracker, the motion check,
# frame matching, block rotation, frame order. Stitch: projection, overlaps, tone matching,
# composition, blending, quick view, EXIF and the JPEG output. Builds on imaging_quavix and
# imaging_exif.
set(PANORAMA_CAPTURE_SOURCES pas_mem.cpp tracker/cm_array.cpp tracker/cm_imgproc.cpp
  tracker/cm_tracker.cpp pas_opticalflow.cpp kps_engine.cpp pas_rotate.cpp pas_match.cpp
  pas_order.cpp)
set(PANORAMA_STITCH_SOURCES)
set(PANORAMA_CAPTURE_EXPORTS KPSConfigure KPSTracePreviewImage KPSConformSelect KPSUninitial
  KPS360_Opticalflow KPS360_PointCheck KPS360_SetDirectionInfo KPS360_ObtainDirection KPS360_PointCheckForPCTest
  KPS360_PASComputeDirection KPS360_PASBCJudgeDirection)
set(PANORAMA_STITCH_EXPORTS)
imaging_area(imaging_panorama panorama ENGINE DEPS imaging_exif imaging_quavix platform_base
  SOURCES ${PANORAMA_CAPTURE_SOURCES} ${PANORAMA_STITCH_SOURCES})
list(APPEND IMAGING_EXTRA_OBJECTS imaging_panorama_objects)
list(APPEND IMAGING_EXTRA_EXPORTS ${PANORAMA_CAPTURE_EXPORTS} ${PANORAMA_STITCH_EXPORTS})
