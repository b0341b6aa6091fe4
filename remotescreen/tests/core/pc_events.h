// The PC role's events as a test keeps them: each record copied out during the callback, which
// is the only time its pointers are valid.
#pragma once

#include "rvq_core.h"
#include "rvq_ftp.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Keeps an event's record as raw bytes, with the event number deciding how many, and later reads
// them back as the type the caller names. The event does not store that type, so both ends must
// agree on it.
struct PcEvent {
    int32_t number;
    std::vector<uint8_t> record;
    std::string path; // of a received file
};

inline PcEvent copy_pc_event(int32_t number, const void* record)
{
    PcEvent e{number, {}, {}};
    auto keep = [&](const void* from, size_t size) {
        e.record.assign(
            static_cast<const uint8_t*>(from), static_cast<const uint8_t*>(from) + size);
    };
    switch (number) {
    case RVQ_CONNECTED_EVT:
    case RVQ_FTP_SENT_EVT:
    case RVQ_FTP_CANCEL_EVT:
        keep(record, 4);
        break;
    case RVQ_AUTH_RESULT_EVT:
        keep(record, 1);
        break;
    case RVQ_STREAM_STARTED_EVT:
        keep(record, sizeof(RvqPcSize));
        break;
    case RVQ_FRAME_EVT:
        keep(record, sizeof(RvqPcFrame));
        break;
    case RVQ_FTP_RESPONSE_EVT:
        keep(record, sizeof(RvqPcFtpResponse));
        break;
    case RVQ_MODEL_INFO_EVT:
        keep(record, sizeof(RvqPcModelInfo));
        break;
    // Keeps the bytes the context points to, not the struct, so the vector's size is the context's
    // length.
    case RVQ_CONTEXT_EVT: {
        const auto* context = static_cast<const RvqPcContext*>(record);
        keep(context->record, static_cast<size_t>(context->length));
        break;
    }
    case RVQ_FTP_RECEIVED_EVT: {
        const auto* done = static_cast<const RvqFtpRequest*>(record);
        keep(&done->kind, 4);
        e.path = done->path;
        break;
    }
    // Other events keep only their number; their record pointer is not read and may be null.
    default:
        break;
    }
    return e;
}

template <typename T> T pc_event_as(const PcEvent& e)
{
    T value{};
    // Copies the smaller size: a 1-byte record read as int32_t fills one byte, and the other three
    // stay zero.
    memcpy(&value, e.record.data(), std::min(sizeof(T), e.record.size()));
    return value;
}
