// Writing configuration files: saving a changed document when it is closed, and reading or
// setting one entry directly in a file. Both rewrite through a temporary copy (the path
// followed by "_tmp") that is copied over the file only when every step succeeded.
#pragma once

#include "mini.h"
#include "mstream.h"
#include "quavix_types.h"

// Writes a changed document back, closes its file and frees its strings; internal code.
MLong MUninitCateList(MIniDoc* doc);
// Frees the pool blocks after the first of each kind.
void MFreeMemBlock(MIniDoc* doc);
// Copies src from its position to its end; ends the copy with CR LF when it did not. 0 or 110.
MLong MWriteAllSorFileData(MChar* window, HMSTREAM src, HMSTREAM dst);
// Copies count bytes of src (ended with CR LF when they were not), then the line
// name=value CR LF when a name is given. 0, 110, 111 or 200.
MLong MSaveModified(
    MChar* window, const MChar* name, const MChar* value, HMSTREAM src, HMSTREAM dst, MLong count);
// Writes the header line "[name]" CR LF. 0, 110 or 200.
MLong MSaveNewCategory(MChar* window, const MChar* name, HMSTREAM dst);

QUAVIX_STATUS_API MBool MIniReadSingleS(const MChar* path, MIniQuery* query);
QUAVIX_STATUS_API MBool MIniWriteSingleS(const MChar* path, MIniQuery* query);
