// The camera 3A client library: the camera application's synchronous requests to the 3A server
// kelvard over its two mailboxes. Each call sends one request and returns once its reply has
// arrived (0 success, -1 failure, or the server's reply status), or once the server has let the
// reply bound pass (see ivisora.cpp): a server that is absent, slow or gone fails the call.
#ifndef CAMERA3A_IVISORA_H
#define CAMERA3A_IVISORA_H

#include <cstdint>

#define ICAM_API extern "C"

// The server's records, copied whole as bytes of these sizes (their fields are the server's).
struct SICam_Settings {
    uint8_t bytes[144];
};
struct ICam_Status {
    uint8_t bytes[120];
};
struct SICam_FaceTracking {
    uint8_t bytes[172];
};
static_assert(sizeof(SICam_Settings) == 144 && sizeof(ICam_Status) == 120
        && sizeof(SICam_FaceTracking) == 172,
    "client records keep the protocol's sizes");

// Filled by ICam_ReadMakerNote: `data` is a heap buffer of `size` bytes (the caller frees it
// with free(), or passes the record again); complete when `received` equals `size`.
struct SICam_MakerNote {
    uint8_t* data;
    uint32_t size;
    uint32_t received;
};

struct ICam_Handle;

ICAM_API [[nodiscard]] int32_t ICam_Create(ICam_Handle** handle);
ICAM_API [[nodiscard]] int32_t ICam_Destroy(ICam_Handle* handle);
ICAM_API [[nodiscard]] int32_t ICam_Init(ICam_Handle* handle);
ICAM_API [[nodiscard]] int32_t ICam_Release(ICam_Handle* handle, uint32_t value);
ICAM_API [[nodiscard]] int32_t ICam_ViewFinder(ICam_Handle* handle, int32_t enable);
ICAM_API [[nodiscard]] int32_t ICam_AFocus(ICam_Handle* handle, int32_t enable);
ICAM_API [[nodiscard]] int32_t ICam_CFocus(ICam_Handle* handle, int32_t enable);
ICAM_API [[nodiscard]] int32_t ICam_WriteSettings(
    ICam_Handle* handle, const SICam_Settings* settings);
ICAM_API [[nodiscard]] int32_t ICam_ReadSettings(ICam_Handle* handle, SICam_Settings* settings);
ICAM_API [[nodiscard]] int32_t ICam_ReadStatus(ICam_Handle* handle, ICam_Status* status);
ICAM_API [[nodiscard]] int32_t ICam_ReadMakerNote(ICam_Handle* handle, SICam_MakerNote* note);
ICAM_API [[nodiscard]] int32_t ICam_FaceTracking(
    ICam_Handle* handle, const SICam_FaceTracking* faces);

// Protocol time (milliseconds) the library waits for each reply, and for room in the request
// mailbox, before it gives the server up for that call; the maker note's chunks all arrive
// within one such bound. A maker note claimed larger than ICAM_MAKERNOTE_FULL_SIZE is refused.
#define ICAM_REPLY_TIMEOUT_MS 10000

#endif
