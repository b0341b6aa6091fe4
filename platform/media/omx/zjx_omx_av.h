/* Our demuxer, decoders and video sink for Debian's Bellagio core (zjx_omx_av.c), registered
 * beside the reader and sinks of zjx_omx_components.c. */
#ifndef ZJX_OMX_AV_H
#define ZJX_OMX_AV_H

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <bellagio/omx_base_component.h>

#include <stddef.h>
#include <stdint.h>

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

/* A demuxer's duration of the stream on one port (read per port): header, port, 64-bit
 * milliseconds at byte 16. */
#define ZJX_INDEX_DURATION ((OMX_INDEXTYPE)0x7F000008)
typedef struct {
    uint32_t nSize;
    uint32_t nVersion;
    uint32_t nPortIndex;
    uint32_t pad;
    int64_t duration;
} zjx_duration_config;
_Static_assert(sizeof(zjx_duration_config) == 24, "duration record is 24 bytes");

/* The recording components of zjx_omx_rec.c: an audio source fed PCM chunks by the engine, a
 * video source that only lends its buffers, the AAC audio encoder, the H.263 / MPEG-4 / AVC
 * video encoder fed camera pictures by the engine, and a 3GP muxer writing to a descriptor. */
OMX_ERRORTYPE zjx_audio_source_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_video_source_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_audio_encoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_video_encoder_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);
OMX_ERRORTYPE zjx_muxer_Constructor(OMX_COMPONENTTYPE* comp, OMX_STRING name);

/* The recording's output format, given to the muxer before it leaves Loaded: a pointer to an
 * OMX_U32 holding the engine's container type (0 and 14 3GP, 15 MP4, 33 raw AMR narrow band,
 * 4 ADTS AAC). */
#define ZJX_INDEX_CONTAINER_TYPE ((OMX_INDEXTYPE)0x7F000040)

/* The engine hands an audio source each chunk as a buffer header under this index. */
#define ZJX_INDEX_AUDIO_DATA ((OMX_INDEXTYPE)0x7F00000B)

/* What every component's constructor sets up the same way: the private record (allocated at
 * private_size when the core gave none), the Bellagio base it derives from and constructs
 * first, its ports in order (domain, direction, buffer size), the work on its buffers (the
 * base's buffer thread calling one_buffer for a source or sink, two_buffers for a filter, or
 * a thread of the component's own) and the functions it puts in place of the base's (NULL
 * keeps the base's). zjx_omx_construct does that; the constructor then sets what is its own
 * (formats, locks, hooks over the base's functions). */
typedef enum { ZJX_OMX_SOURCE, ZJX_OMX_SINK, ZJX_OMX_FILTER } zjx_omx_base;
typedef struct {
    int domain;
    OMX_BOOL input;
    OMX_U32 buffer_size;
} zjx_omx_port_spec;
typedef struct {
    size_t private_size;
    zjx_omx_base base;
    const zjx_omx_port_spec* ports;
    OMX_U32 port_count;
    void (*one_buffer)(OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* buffer);
    void (*two_buffers)(
        OMX_COMPONENTTYPE* comp, OMX_BUFFERHEADERTYPE* in, OMX_BUFFERHEADERTYPE* out);
    void* (*thread)(void* comp);
    OMX_ERRORTYPE (*do_state_set)(OMX_COMPONENTTYPE* comp, OMX_U32 state);
    OMX_ERRORTYPE (*destructor)(OMX_COMPONENTTYPE* comp);
    OMX_ERRORTYPE (*set_parameter)(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data);
    OMX_ERRORTYPE (*get_parameter)(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data);
    OMX_ERRORTYPE (*set_config)(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data);
    OMX_ERRORTYPE (*get_config)(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data);
} zjx_omx_setup;
OMX_ERRORTYPE zjx_omx_construct(OMX_COMPONENTTYPE* comp, OMX_STRING name, const zjx_omx_setup* s);

/* Port helpers of zjx_omx_av.c: ports laid out per domain (audio, video, other) with their
 * directions and buffer sizes; the port definition a client may change; port formats answered
 * from the definitions. */
OMX_ERRORTYPE zjx_omx_lay_out_ports(OMX_COMPONENTTYPE* comp, const int* domains,
    const OMX_BOOL* inputs, const OMX_U32* sizes, OMX_U32 count);
void zjx_omx_destroy_ports(OMX_COMPONENTTYPE* comp);
OMX_ERRORTYPE zjx_omx_set_port_definition(
    OMX_COMPONENTTYPE* comp, const OMX_PARAM_PORTDEFINITIONTYPE* def);
OMX_ERRORTYPE zjx_omx_get_port_format(OMX_COMPONENTTYPE* comp, OMX_INDEXTYPE index, OMX_PTR data);
/* A component's GetParameter answering the domain queries and port formats from its ports and
 * the rest as the base does. */
OMX_ERRORTYPE zjx_omx_get_parameter(OMX_HANDLETYPE handle, OMX_INDEXTYPE index, OMX_PTR data);

/* Answers the domain queries (audio, video, image, other) from the component's own counts. */
OMX_ERRORTYPE zjx_get_domain_ports(OMX_COMPONENTTYPE* comp, OMX_INDEXTYPE index, OMX_PTR data);

/* Buffer-thread helpers of the demuxer and the recording components: a record cleared with its size,
 * version and port; whether the component is in a state its thread serves; the base's port
 * flushes answered (buffers held for a flushed port among the first ports go back empty); the
 * next buffer the client gave a port taken when none is in hand. */
void zjx_omx_init_record(void* record, size_t size, OMX_U32 port);
OMX_BOOL zjx_omx_running(const omx_base_component_PrivateType* p);
/* Takes a count of the semaphore, waiting for one at most ms milliseconds. The core's own timed
 * wait takes a count also when the time runs out, which leaves its semaphore below zero: every
 * later wait returns at once, and a buffer thread that waits while it has nothing to do spins. */
void zjx_omx_timed_down(tsem_t* sem, unsigned ms);
void zjx_omx_serve_flushes(
    omx_base_component_PrivateType* p, OMX_BUFFERHEADERTYPE** held, OMX_U32 ports);
void zjx_omx_take_buffer(omx_base_PortType* port, OMX_BUFFERHEADERTYPE** held);

#endif
