// What the kit's encoder, decoder and editor share: the JPEG library's error manager that returns
// to the caller instead of ending the process, its destination over a platform base stream, and
// the whole-stream reader of the decoder and the editor.
#include "kjl_common.h"

#include "zjx/base/byte_order.h"

namespace kjl {

namespace {

// Turns a fatal library error into a longjmp to the point the caller armed with setjmp, and passes
// compressed bytes through a fixed buffer to a stream. The two install functions hook these
// callbacks into a library object, which then calls them itself. The remaining functions load a
// stream into memory under a size limit, and check and write blocks of APP segments.
[[noreturn]] void error_exit(j_common_ptr cinfo)
{
    // pub is the first member of ErrorManager, so a pointer to it also points to the whole record.
    auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

// Warnings (damaged but readable data) and trace messages are not printed.
void emit_message(j_common_ptr, int) { }
void output_message(j_common_ptr) { }

void init_destination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof(dest->buffer);
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    // The library expects the full buffer to be written here, whatever free_in_buffer says at this
    // moment.
    if (MStreamWrite(dest->stream, dest->buffer, sizeof(dest->buffer))
        != static_cast<MLong>(sizeof(dest->buffer))) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof(dest->buffer);
    return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<StreamDestination*>(cinfo->dest);
    // free_in_buffer counts the unused bytes: with 4000 of 4096 free, 96 are written.
    const auto count = static_cast<MLong>(sizeof(dest->buffer) - dest->pub.free_in_buffer);
    if (count > 0 && MStreamWrite(dest->stream, dest->buffer, count) != count) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

} // namespace

void install_error_manager(jpeg_common_struct* cinfo, ErrorManager* manager)
{
    // jpeg_std_error fills in all callbacks, so the overrides must come after it.
    cinfo->err = jpeg_std_error(&manager->pub);
    manager->pub.error_exit = error_exit;
    manager->pub.emit_message = emit_message;
    manager->pub.output_message = output_message;
}

void install_destination(j_compress_ptr cinfo, StreamDestination* dest, HMSTREAM stream)
{
    dest->stream = stream;
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    cinfo->dest = &dest->pub;
}

MRESULT read_whole_stream(HMSTREAM stream, std::vector<MByte>& bytes)
{
    if (stream == nullptr) {
        return KJL_ERR_PARAM;
    }
    bytes.clear();
    MByte chunk[16384];
    for (;;) {
        const MLong got = MStreamRead(stream, chunk, sizeof(chunk));
        if (got <= 0) {
            break;
        }
        // Checked before the append, so the vector never grows past the limit.
        if (static_cast<long long>(bytes.size()) + got > kMaxStreamBytes) {
            return KJL_ERR_TOO_BIG;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (got < static_cast<MLong>(sizeof(chunk))) {
            break;
        }
    }
    return bytes.empty() ? KJL_ERR_STREAM : MOK;
}

// Example: FF E1 00 04 and two data bytes pass. The length 4 counts itself and the data but not
// the marker, so the next segment starts at 6.
bool header_segments_valid(const MByte* data, MLong size)
{
    if (data == nullptr || size < 4) {
        return false;
    }
    MLong at = 0;
    while (at < size) {
        if (size - at < 4 || data[at] != 0xFF || data[at + 1] < 0xE0 || data[at + 1] > 0xEF) {
            return false;
        }
        const MLong length = zjx::load_be16(data + at + 2);
        if (length < 2 || length > size - at - 2) {
            return false;
        }
        at += 2 + length;
    }
    return true;
}

void write_header_segments(j_compress_ptr cinfo, const MByte* data, MLong size)
{
    MLong at = 0;
    while (at < size) {
        const MLong length = zjx::load_be16(data + at + 2);
        // The library writes the marker and length itself, so it gets only the data, without the
        // two length bytes.
        jpeg_write_marker(cinfo, data[at + 1], data + at + 4, static_cast<unsigned>(length - 2));
        at += 2 + length;
    }
}

} // namespace kjl
