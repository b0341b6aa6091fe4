// The face of the network assistance clients (SUPL client, location-server client) as the
// daemon shell uses it: the records both sides share and the operations the shell calls. The
// clients themselves come with their own subsystem; until then tpsupl_stub.cpp answers for them
// and keeps what it was handed, so the shell's side can be built and checked.
#ifndef TPHAL_TPSUPL_API_H
#define TPHAL_TPSUPL_API_H

#include <cstdint>

constexpr int TPSUPL_SETID_SIZE = 1008;

// SET identity record: 32-bit type (0 MSISDN, 2 MDN, 3 MIN, 4 IMSI, 5 IPv4, 6 IPv6), then the
// identity bytes, 1008 bytes in all.
struct TpSuplSetId {
    uint8_t bytes[TPSUPL_SETID_SIZE];
};
uint32_t TpSuplSetIdType(const TpSuplSetId& id);

// Notification record passed with a notification/verification request.
struct TpSuplNotification {
    uint8_t
        flags; // bit 0 encoding, 1 requestor id, 2 requestor-id type, 3 client name, 4 client-name type
    uint32_t notificationType; // 0-4
    uint32_t encodingType;
    uint32_t requestorIdLength;
    uint8_t requestorId[50];
    uint32_t requestorIdType;
    uint32_t clientNameLength;
    uint8_t clientName[50];
    uint32_t clientNameType;
};

// Location identity of the serving cell (the ULP location id the SUPL client sends).
struct TpSuplLocationId {
    uint32_t cellType; // 1 GSM, 2 UMTS
    uint8_t flags; // bit 0 GSM measurement list / WCDMA frequency info, bit 2 WCDMA scrambling code
    uint16_t mcc;
    uint16_t mnc;
    uint16_t lac;
    uint16_t cellId;
    uint32_t cellIdentity;
    uint32_t status; // 0 stale, 1 current, 2 unknown
};

struct TpSuplSession; // the client's session object

// The one session object (at most one exists); none when no memory was given for it.
TpSuplSession* tpsupl_Create();
// Hands the SET identity to the session (used for the next session the client starts).
void tpsupl_SetID(TpSuplSession* session, const TpSuplSetId* id);
// The identity the session holds (all zero until tpsupl_SetID); for the shell's checks.
const TpSuplSetId* tpsupl_GetID(const TpSuplSession* session);

#endif
