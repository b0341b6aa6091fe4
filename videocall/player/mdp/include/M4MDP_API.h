// The media data provider of the player framework: the media type of a file (from its name
// extension checked against its first bytes, or from the bytes alone), the conversion of a
// reader's metadata answer into metadata records, and a provider object that opens a file with
// the 3GP, AAC or ASF reader and gives its media type, stream types and merged metadata.
#ifndef M4MDP_API_H
#define M4MDP_API_H

#include "M4MDP_MetaData.h"
#include "M4OSA_FileCommon.h"
#include "M4_MediaInterfaces.h"

// The provider's memory component.
inline constexpr M4OSA_CoreID M4MDP_kComponent = 0x183;

#define M4ERR_MDP_READER ((M4OSA_ERR)0x81830000) // file size, reader metadata, 3GP set-up
#define M4ERR_MDP_MEDIA_TYPE ((M4OSA_ERR)0x81830002)
#define M4ERR_MDP_BAD_ASSET ((M4OSA_ERR)0x81830004) // SDP asset attribute or asset box
#define M4ERR_MDP_OPEN_FAILED ((M4OSA_ERR)0x81830005)
// ASF content met while no ASF reader is bound (M4MDP_setAsfReader): the file cannot be read.
#define M4ERR_MDP_NO_ASF_READER ((M4OSA_ERR)0x81830006)
#define M4WAR_MDP_NOT_RECOGNISED ((M4OSA_ERR)0x41830001)
#define M4WAR_MDP_NO_METADATA ((M4OSA_ERR)0x41000001)
#define M4WAR_MDP_NO_EXTENSION ((M4OSA_ERR)0x40B40001)

// Media types that only content detection yields, besides the readers' own.
enum : M4MDP_MediaType {
    M4MDP_kMediaTypeUnknown = -1,
    M4MDP_kMediaType3GP = 0,
    M4MDP_kMediaTypeId3v1v2 = 3,
    M4MDP_kMediaTypeNet = 4,
    M4MDP_kMediaTypeAAC = 9,
    M4MDP_kMediaTypeId3v1 = 10,
    M4MDP_kMediaTypeASF = 11,
    M4MDP_kMediaTypeExif = 16,
    M4MDP_kMediaTypeADIF = 18,
    M4MDP_kMediaTypeADTS = 19,
};

// Reader option giving whether an ASF file has video (a byte).
inline constexpr M4OSA_OptionID M4MDP_kAsfOptionHasVideo = 0x41000019;

// Metadata buffer of media type 11: the Content Description Object and the Extended Content
// Description Object, each with its 24-byte header.
struct M4MDP_AsfObjects {
    M4OSA_UInt8* m_pContentDescription;
    M4OSA_UInt32 m_contentDescriptionSize;
    M4OSA_UInt8* m_pExtendedContentDescription;
    M4OSA_UInt32 m_extendedContentDescriptionSize;
};

// Metadata buffer of media type 4: SDP entries, each with its attribute lines.
struct M4MDP_SdpEntry {
    M4OSA_UInt32 m_value1;
    M4OSA_UInt32 m_value2;
    M4OSA_UInt32 m_lineCount;
    M4OSA_Char** m_pLines; // zero-terminated; asset names are lower-cased in place
};
struct M4MDP_SdpEntries {
    M4OSA_UInt32 m_count;
    M4MDP_SdpEntry* m_pEntries;
};

struct M4MDP_Context {
    M4OSA_Context m_pReaderContext;
    M4READER_GlobalInterface* m_pReader;
    M4MDP_MediaType m_mediaType;
    M4MDP_MetaDataFields* m_pMetaData;
    M4OSA_UInt32 m_metaDataCount;
    M4_StreamType m_videoStreamType;
    M4_StreamType m_audioStreamType;
    // One pair per media type 3, 11, 9, 0, 10, 7, 16.
    M4READER_GlobalInterface* m_pReaders[7];
    M4OSA_Context m_pReaderContexts[7];
    const M4OSA_FileReaderOps* m_pFileOps;
    M4OSA_Context m_pFile;
    M4OSA_Bool m_bOwnFile;
    M4OSA_UInt32 m_fileSize;
    M4OSA_Int32 m_readerTypesToCheck;
};

// ---- Stateless services ----
[[nodiscard]] M4OSA_ERR M4MDP_getMediaTypeFromFile(
    const M4OSA_Char* path, const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type);
[[nodiscard]] M4OSA_ERR M4MDP_getMediaTypeFromOpenedFile(M4OSA_Context file, const M4OSA_Char* path,
    const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type);
[[nodiscard]] M4OSA_ERR M4MDP_getMediaTypeFromFileExtended(M4OSA_Context context,
    const M4OSA_Char* path, const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type);
[[nodiscard]] M4OSA_ERR M4MDP_getMediaTypeFromExtensionAndContent(
    const M4OSA_Char* path, const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4MDP_MediaType* type);
[[nodiscard]] M4OSA_ERR M4MDP_getMediaTypeFromContent(
    const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4MDP_MediaType* type);

// Signature tests: 0 recognised, 0x41830001 not, 0x80000003 too few bytes.
#define M4MDP_SIGNATURE(name)                                                                      \
    [[nodiscard]] M4OSA_ERR M4MDP_checkValid##name(                                                \
        const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
M4MDP_SIGNATURE(3GP);
M4MDP_SIGNATURE(ADIF);
M4MDP_SIGNATURE(ADTS);
M4MDP_SIGNATURE(SMAF);
M4MDP_SIGNATURE(XMF);
M4MDP_SIGNATURE(Imelody);
M4MDP_SIGNATURE(ASF);
M4MDP_SIGNATURE(AMR);
M4MDP_SIGNATURE(WAVE);
M4MDP_SIGNATURE(MP3);
M4MDP_SIGNATURE(MIDI);
M4MDP_SIGNATURE(Real);
M4MDP_SIGNATURE(AVI);
M4MDP_SIGNATURE(JPG);
M4MDP_SIGNATURE(GIF);
#undef M4MDP_SIGNATURE

// The records belong to the caller: M4MDP_FreeMetaDataFields on each, then M4OSA_free.
[[nodiscard]] M4OSA_ERR M4MDP_getMetaDataFromBuffer(
    M4OSA_Void* buffer, M4MDP_MediaType type, M4MDP_MetaDataFields** records, M4OSA_UInt32* count);
void M4MDP_InitMetaDataFields(M4MDP_MetaDataFields* fields);
void M4MDP_FreeMetaDataFields(M4MDP_MetaDataFields* fields);
void M4MDP_trimCopy(M4OSA_UInt8* destination, const M4OSA_UInt8* source, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_ERR M4MDP_getVersion(M4_VersionInfo* version);

// One SDP asset attribute line and one base64 asset box, into a record.
[[nodiscard]] M4OSA_ERR M4MDP_privParseAssetAtt(M4OSA_Char* line, M4MDP_MetaDataFields* record);
[[nodiscard]] M4OSA_ERR M4MDP_privParseAssetBox(
    const M4OSA_Char* text, M4OSA_UInt32 length, M4OSA_UInt32 boxType, M4MDP_MetaDataString* field);

// ---- The ASF reader binding ----
// The ASF reader is a separate component: the application binds its registration function at
// start-up. Without one, ASF files are refused with M4ERR_MDP_NO_ASF_READER.
void M4MDP_setAsfReader(M4READER_getInterfaces_fct getInterfaces);

// ---- The provider object ----
[[nodiscard]] M4OSA_ERR M4MDP_globalInit(M4OSA_Context* context, const M4OSA_FileReaderOps* ops);
// The context is created even when the open fails (M4MDP_cleanUp destroys it).
[[nodiscard]] M4OSA_ERR M4MDP_init(
    M4OSA_Context* context, const M4OSA_Char* path, const M4OSA_FileReaderOps* ops);
[[nodiscard]] M4OSA_ERR M4MDP_open(M4OSA_Context context, const M4OSA_Char* path);
[[nodiscard]] M4OSA_ERR M4MDP_openFromOpenedFile(
    M4OSA_Context context, M4OSA_Context file, const M4OSA_Char* path);
[[nodiscard]] M4OSA_ERR M4MDP_getMediaType(M4OSA_Context context, M4MDP_MediaType* type);
[[nodiscard]] M4OSA_ERR M4MDP_getStreamsType(
    M4OSA_Context context, M4_StreamType* audio, M4_StreamType* video);
// The out record shares its texts and picture with the provider until M4MDP_close.
[[nodiscard]] M4OSA_ERR M4MDP_getMetadata(M4OSA_Context context, M4MDP_MetaDataFields* out);
[[nodiscard]] M4OSA_ERR M4MDP_GetMetaDataFileSize(M4OSA_Context context, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR M4MDP_setReaderTypesToCheck(M4OSA_Context context, M4OSA_Int32 mask);
[[nodiscard]] M4OSA_ERR M4MDP_getReaderTypesToCheck(M4OSA_Context context, M4OSA_Int32* mask);
[[nodiscard]] M4OSA_ERR M4MDP_close(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4MDP_cleanUp(M4OSA_Context context);

#endif
