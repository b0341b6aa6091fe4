// The ID3 tag parser of the player framework: ID3v1 and v1.1 tags (the last 128 bytes of a
// file) and ID3v2.2, 2.3 and 2.4 tags (at its start) turned into metadata records, and the
// size of an ID3v2 tag at the start of a buffer. It reads only the memory it is given.
#ifndef M4ID3_PARSER_H
#define M4ID3_PARSER_H

#include "M4MDP_MetaData.h"
#include "M4_MediaInterfaces.h"

// No tag: a null pointer or a size of 0.
#define M4WAR_ID3_NO_TAG ((M4OSA_ERR)0x41000001)
#define M4ERR_ID3_BAD_VERSION ((M4OSA_ERR)0x81900001)
// A frame of a kind the parser fills is in UTF-16 big-endian without a byte-order mark.
#define M4ERR_ID3_UNSUPPORTED_ENCODING ((M4OSA_ERR)0x81900002)

// The tag is m_pData and m_uiBufferSize bytes (for ID3v2 the size counts the 10-byte header).
[[nodiscard]] M4OSA_ERR M4ID3_parseTagID3V1(const M4READER_Buffer* tag, M4MDP_MetaDataFields* out);
[[nodiscard]] M4OSA_ERR M4ID3_parseTagID3V2(const M4READER_Buffer* tag, M4MDP_MetaDataFields* out);
// The size of the ID3v2 tag at bytes + offset, header included, or 0 when there is none;
// M4ERR_ALLOC when fewer than 10 bytes follow the offset.
[[nodiscard]] M4OSA_ERR M4ID3_getId3v2TagSize(
    const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset, M4OSA_UInt32* tagSize);
// Clears and frees the fields the parser fills (kind, the 13 first texts, the picture
// description and the mood, track, duration and picture, the SDP values, the stream types -1).
void M4ID3_InitMetaDataFields(M4MDP_MetaDataFields* fields);
void M4ID3_FreeMetaDataFields(M4MDP_MetaDataFields* fields);
// Copies a fixed field of length bytes without its leading blanks and control bytes into
// destination (at least length + 1 bytes), ending it with a zero byte.
void M4ID3_trimCopy(M4OSA_UInt8* destination, const M4OSA_UInt8* source, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_ERR M4ID3_getVersion(M4_VersionInfo* version);

// The genre list (0 to 147) of ID3v1 genre numbers and of "(n)" in an ID3v2 genre.
inline constexpr M4OSA_UInt32 M4ID3_kGenreCount = 148;
extern const char* const M4ID3_Genres[M4ID3_kGenreCount];

#endif
