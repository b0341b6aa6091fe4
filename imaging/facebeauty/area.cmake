# imaging_facebeauty: the face beautifier: image, integral and memory primitives (fb_image),
# blocks and channels (fb_block), masks (fb_mask), skin and face masks (fb_skin), block
# pyramids (fb_pyramid), the nonlinear filter (fb_nlfilter), the pyramid skin clean (fb_clean)
# and the KFB_* interface (fb_api, pixmora/face_beauty.h). Builds on imaging_quavix.
imaging_area(imaging_facebeauty facebeauty ENGINE DEPS imaging_quavix platform_base
  SOURCES fb_image.cpp fb_block.cpp fb_mask.cpp fb_skin.cpp fb_pyramid.cpp fb_nlfilter.cpp
          fb_clean.cpp fb_api.cpp)
list(APPEND IMAGING_EXTRA_OBJECTS imaging_facebeauty_objects)
list(APPEND IMAGING_EXTRA_EXPORTS KFB_GetVersion KFB_Init KFB_UnInit KFB_SetCleanLevel
  KFB_SetCleanModel KFB_Beautify KFB_AutoDetectSkin KFB_BeautifyBlock KFB_SaveSkinMask
  KFB_SetPixel KFB_GetPixel KFB_ImgOffSet KFB_Cpy KFB_ImgFmtTrans KFB_ImgRelease KFB_ImgCreate)
# The seed sampling over 4 x 4 means, offered beside the interface; the cleaner does not use it.
list(APPEND IMAGING_EXTRA_EXPORTS fb15GenerateSeeds)
# The image sampling and smoothing, the skin and component masks, the blocks, the pyramids,
# the nonlinear filter and the pyramid clean: not traced in the fuzzing tree (zjx_fuzz_untraced).
zjx_fuzz_untraced(facebeauty/fb_image.cpp facebeauty/fb_mask.cpp facebeauty/fb_skin.cpp
  facebeauty/fb_block.cpp facebeauty/fb_pyramid.cpp facebeauty/fb_nlfilter.cpp
  facebeauty/fb_clean.cpp)
