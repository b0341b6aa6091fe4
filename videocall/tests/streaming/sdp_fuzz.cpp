// Whatever a session description holds, the parser reads it into records and hands out every
// handler and record without reading or writing outside its arena.
#include "M4SDP_Parser.h"

#include "M4STACK_Net.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Host names resolve without the network: numeric ones to themselves, others fail.
M4OSA_ERR resolve(const M4OSA_Char* host, M4STACK_NetAddress* address)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(host, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255
        || d > 255) {
        return M4ERR_NET_RESOLVE;
    }
    *address = M4STACK_NetAddress{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, 0, 0};
    return M4NO_ERROR;
}

void walk(M4SDP_Handler* h)
{
    // Every index below count must yield a record. strlen reads up to the terminator, so a line
    // without one makes the read run on, where a memory checker can see it.
    for (M4OSA_UInt32 i = 0; i < h->count; i++) {
        M4SDP_Record* r = nullptr;
        if (h->getRecordByIndex(&h->context, i, &r) != 0 || r == nullptr
            || std::strlen(r->line) > 1 << 20) {
            abort();
        }
    }
    M4SDP_Record* r = nullptr;
    // Results are ignored because an absent attribute is a normal outcome; the lookups run for
    // their memory accesses alone.
    for (M4OSA_UInt32 kind = 0; kind <= M4SDP_kOtherAttribute; kind++) {
        (void)h->getAttribute(&h->context, kind, "depends_on", 0, &r);
    }
    for (M4OSA_UInt32 kind = 0; kind <= M4SDP_kOther; kind++) {
        (void)h->getRecord(&h->context, kind, 'b', 0, &r);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fuzz input has no terminator, so it is copied into a string, cut at its first zero byte.
    const std::string text(
        reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    M4STACK_NetFunctions net{};
    net.hostResolve = resolve;
    M4SDP_Context* c = nullptr;
    if (M4SDP_open(&c, text.c_str(), &net) != 0) {
        abort();
    }
    M4SDP_ParseResult result{};
    const M4OSA_ERR parsed = M4SDP_parseIt(c, &result);
    // Dropped lines still leave records to walk; after other errors only the close remains.
    if (parsed == 0 || parsed == M4WAR_SDP_LINES_DROPPED) {
        M4SDP_Handler* h = nullptr;
        for (M4OSA_UInt32 b = 0; b < result.blocs; b++) {
            if (M4SDP_getSessionSDPhandler(c, &h, b) == 0) {
                walk(h);
            }
        }
        for (M4OSA_UInt32 kind = 0; kind <= M4SDP_kOtherMedia; kind++) {
            // Indexes 0 to 2 are tried whatever the result's counts say, so absent media take the
            // error return too.
            for (M4OSA_UInt32 n = 0; n < 3; n++) {
                if (M4SDP_getMediaSDPhandler(c, kind, n, &h) == 0) {
                    walk(h);
                }
            }
        }
        M4SDP_AssetRecord* assets = nullptr;
        M4OSA_UInt32 count = 0;
        (void)M4SDP_getAssetInfo(c, &assets, &count);
        for (M4OSA_UInt32 i = 0; i < count; i++) {
            if (assets[i].value == nullptr) {
                abort();
            }
        }
    }
    // Closing must succeed after a failed parse as well.
    if (M4SDP_close(c) != 0) {
        abort();
    }
    return 0;
}
