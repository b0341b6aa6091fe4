// The commands that this build does not carry (search, recipients, certificates): a search
// builds no request, and their answers are taken as read.
#include "eas_commands.h"

extern "C" {

EASWbxmlDoc* Search_BuildReqBody(const char*) { return nullptr; }
EASResp ResolveRecipients_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EASResp Search_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
EASResp ValidateCert_ProcessResponse(EASXMLData*) { return enEASResp_Success; }
void ValidateCert_ClearResult(void) { }

} // extern "C"
