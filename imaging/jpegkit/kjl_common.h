// What the kit's encoder, decoder and editor share: the JPEG library's error manager that
// returns to the caller instead of ending the process, its destination over a platform base
// stream, and the whole-stream reader of the decoder and the editor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "kjl.h"

namespace kjl {

// Largest stream the decoder and the editor read, and largest image they decode.
constexpr MLong kMaxStreamBytes = 256 << 20;
constexpr long long kMaxPixels = 1LL << 28;

// Error manager: a library error jumps back to the set-up point of the call.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
void install_error_manager(jpeg_common_struct* cinfo, ErrorManager* manager);

// Destination manager that writes to a stream; a failed write is a library error.
struct StreamDestination {
    jpeg_destination_mgr pub;
    HMSTREAM stream;
    JOCTET buffer[4096];
};
void install_destination(j_compress_ptr cinfo, StreamDestination* dest, HMSTREAM stream);

// Reads the stream from its current position to its end. KJL_ERR_STREAM, KJL_ERR_TOO_BIG.
MRESULT read_whole_stream(HMSTREAM stream, std::vector<MByte>& bytes);

// Writes every segment of a header block (one or more "FF Ex length data" segments) as a marker
// of the compressor; false when the block does not consist of whole APP segments.
bool header_segments_valid(const MByte* data, MLong size);
void write_header_segments(j_compress_ptr cinfo, const MByte* data, MLong size);

} // namespace kjl
