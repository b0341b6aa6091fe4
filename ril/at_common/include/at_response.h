// The result of one AT command as the command layers hand it back (final response, answer
// lines in arrival order), its error codes and answer kinds, and the classification of final
// responses. Shared by the radio interface layer's channels and the AT client library.
#ifndef ZJX_RIL_AT_RESPONSE_H
#define ZJX_RIL_AT_RESPONSE_H

#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    NO_RESULT = 0,  // only the final response matters
    NUMERIC = 1,    // one answer line beginning with a digit
    SINGLELINE = 2, // one answer line beginning with the prefix
    MULTILINE = 3,  // every answer line beginning with the prefix
    NO_RESP = 4     // nothing is awaited
} AtCommandType;

typedef enum {
    AT_ERROR_GENERIC = -1,
    AT_ERROR_COMMAND_PENDING = -2,
    AT_ERROR_CHANNEL_CLOSED = -3,
    AT_ERROR_TIMEOUT = -4,
    AT_ERROR_INVALID_THREAD = -5,
    AT_ERROR_INVALID_RESPONSE = -6
} AtChannelError;

typedef struct AtResultLine {
    struct AtResultLine* p_next;
    char* line;
} AtResultLine;

typedef struct {
    int success;                   // 1 after "OK" or "CONNECT", 0 after an error response
    char* finalResponse;           // copy of the final response line
    AtResultLine* p_intermediates; // answer lines, in arrival order once handed over
} AtCmdResult;

// Frees the lines, the final response and the record. A null result is refused (logged).
ZJX_EXPORT void at_response_free(AtCmdResult* p_response);

// 0 on success; the number after "+CME ERROR:"; otherwise -1.
ZJX_EXPORT int at_get_cme_error(const AtCmdResult* p_response);
// -2 on success; the number after "+CMS ERROR:"; otherwise -1.
int at_get_cms_error(const AtCmdResult* p_response);

// Final responses, all prefix matches: "OK", "CONNECT" succeed; "ERROR", "+CMS ERROR:",
// "+CME ERROR:", "NO CARRIER", "NO ANSWER", "NO DIALTONE", "ABORTED" fail (tested in that order).
int isFinalResponseSuccess(const char* line);
int isFinalResponseError(const char* line);

// SMS indications whose PDU follows: "+CMT:", "+CDS:", "+CBM:".
int isSMSUnsolicited(const char* line);

#ifdef __cplusplus
}
#endif

#endif
