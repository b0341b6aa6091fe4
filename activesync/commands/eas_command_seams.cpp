// The commands that this build does not carry (search, recipients, certificates). Each is a
// weak definition so that the command's own module replaces it without touching its callers.
#include <string.h>

#include "eas_commands.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"

#define EAS_WEAK __attribute__((weak))

extern "C" {

EAS_WEAK EASWbxmlDoc* Search_BuildReqBody(const char*) { return nullptr; }
EAS_WEAK EASResp ResolveRecipients_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EAS_WEAK EASResp Search_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EAS_WEAK EASResp ValidateCert_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EAS_WEAK void ValidateCert_ClearResult(void) { }

} // extern "C"
