/* Our demuxer, decoders and video sink for Debian's Bellagio core (zjx_omx_av.c), registered
 * beside the reader and sinks of zjx_omx_components.c. */
#ifndef ZJX_OMX_AV_H
#define ZJX_OMX_AV_H

#include <OMX_Component.h>
#include <OMX_Core.h>

OMX_ERRORTYPE zjx_demuxer_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_audio_decoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_video_decoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_video_sink_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);

/* What the engine hands a render with its vendor index 0x7F000007: a function called with each
 * rendered buffer, its context and one further word. */
typedef OMX_ERRORTYPE (*zjx_render_proc)(
    void* unused, void* context, OMX_BUFFERHEADERTYPE* header, OMX_INDEXTYPE index, void* extra);
typedef struct {
    zjx_render_proc proc;
    void* context;
    OMX_U32 word;
} zjx_render_callback;
#define ZJX_INDEX_RENDER_CALLBACK ((OMX_INDEXTYPE)0x7F000007)

/* A source given as a descriptor range: the start offset and the length (pointers to signed
 * 64-bit values), then the descriptor itself as the data pointer's value, which opens it. */
#define ZJX_INDEX_SOURCE_ID ((OMX_INDEXTYPE)0x7F000003)
#define ZJX_INDEX_SOURCE_OFFSET ((OMX_INDEXTYPE)0x7F000005)
#define ZJX_INDEX_SOURCE_LENGTH ((OMX_INDEXTYPE)0x7F000006)

/* Answers the domain queries (audio, video, image, other) from the component's own counts. */
OMX_ERRORTYPE zjx_get_domain_ports(OMX_COMPONENTTYPE* comp, OMX_INDEXTYPE index, OMX_PTR data);

#endif
