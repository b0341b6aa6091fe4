// The URI toolkit of the streaming client: a URI text split into its components (scheme,
// opaque part, authority with user information, host and port, path segments with their
// parameters, query, fragment), component queries, escaped text written back, relative
// references resolved against a base, and DOS, UNC or mixed file paths from file URIs.
#ifndef M4TOOL_URI_H
#define M4TOOL_URI_H

#include "M4OSA_Types.h"

#define M4ERR_URI_ABSENT ((M4OSA_ERR)0x80B10001)
#define M4ERR_URI_NOT_FILE ((M4OSA_ERR)0x80B10003)
#define M4ERR_URI_UNKNOWN_OPTION ((M4OSA_ERR)0x80000007)

// Component options (read only, but for the host).
#define M4TOOL_kURIScheme 0x40B10001u
#define M4TOOL_kURISchemeSpecific 0x40B10002u
#define M4TOOL_kURIOpaque 0x40B10003u
#define M4TOOL_kURIAuthority 0x40B10004u
#define M4TOOL_kURIUserName 0x40B10005u
#define M4TOOL_kURIPassword 0x40B10006u
#define M4TOOL_kURIUserInfo 0x40B10007u
#define M4TOOL_kURIHost 0x40B10008u
#define M4TOOL_kURIPort 0x40B10009u
#define M4TOOL_kURIQuery 0x40B1000Au
#define M4TOOL_kURIFragment 0x40B1000Bu
#define M4TOOL_kURIPath 0x40B1000Cu
#define M4TOOL_kURIPathOuterParameters 0x40B1000Du
#define M4TOOL_kURISegmentCount 0x40B1000Eu
#define M4TOOL_kURIPathKind 0x40B1000Fu
#define M4TOOL_kURINoScheme 0x40B10010u
#define M4TOOL_kURIHasOpaque 0x40B10011u
#define M4TOOL_kURIFilePathKind 0x40B10012u
#define M4TOOL_kURISetHost 0x40B10013u

struct M4TOOL_URI;

[[nodiscard]] M4OSA_ERR M4TOOL_URICreate(M4TOOL_URI** uri);
[[nodiscard]] M4OSA_ERR M4TOOL_URIReset(M4TOOL_URI* uri);
[[nodiscard]] M4OSA_ERR M4TOOL_URIDestroy(M4TOOL_URI* uri);
[[nodiscard]] M4OSA_ERR M4TOOL_URIDecode(M4TOOL_URI* uri, const M4OSA_Char* text);
// The text stays owned by the object (valid until its next encoding or path query).
[[nodiscard]] M4OSA_ERR M4TOOL_URIEncode(M4TOOL_URI* uri, M4OSA_Char** text);
// Texts come back as const M4OSA_Char*, the port and counts as 32-bit words, flags as bytes.
[[nodiscard]] M4OSA_ERR M4TOOL_URIGetOption(M4TOOL_URI* uri, M4OSA_UInt32 id, M4OSA_Void* value);
// Only the host: the text is kept by pointer and must outlive the object's use.
[[nodiscard]] M4OSA_ERR M4TOOL_URISetOption(M4TOOL_URI* uri, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4TOOL_URIResolve(
    M4TOOL_URI* reference, M4TOOL_URI* base, M4TOOL_URI** result);
[[nodiscard]] M4OSA_ERR M4TOOL_URIGetDOSPath(M4TOOL_URI* uri, M4OSA_Char** text);
[[nodiscard]] M4OSA_ERR M4TOOL_URIGetUNCPath(M4TOOL_URI* uri, M4OSA_Char** text);
[[nodiscard]] M4OSA_ERR M4TOOL_URIGetMixPath(M4TOOL_URI* uri, M4OSA_Char** text);

#endif
