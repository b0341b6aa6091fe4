// The provider object: opens a file with the 3GP, AAC or ASF reader (chosen by the name
// extension, else by letting each reader try the file), keeps its media type, stream types and
// metadata records, and merges ID3v1 and ID3v2 records on request.
#include "M4MDP_API.h"

#include "M4OSA_Memory.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace {

// Shared by all provider contexts and atomic, so binding and reading may happen on different
// threads. Null means no ASF reader is bound.
std::atomic<M4READER_getInterfaces_fct> gAsfReader{nullptr};

// Slot order of the reader tables: media types 3, 11, 9, 0, 10, 7, 16.
constexpr int kSlotAsf = 1;
// A slot number indexes two parallel tables in the context: the reader interfaces and the reader
// contexts.
constexpr int kSlotAac = 2;
constexpr int kSlot3gp = 3;

// A null handle stays null, so callers may convert first and test afterwards.
M4MDP_Context* ctx(M4OSA_Context context) { return static_cast<M4MDP_Context*>(context); }

// Filters a detected type before a reader is set up for it. A type that is known but cannot be
// served ends the open with the answer given here.
M4OSA_ERR checkMediaType(M4MDP_MediaType type)
{
    switch (type) {
    case M4MDP_kMediaTypeUnknown:
        return M4WAR_MDP_NOT_RECOGNISED;
    case 1:
    case 17:
        return M4ERR_MDP_MEDIA_TYPE;
    case 2:
    case 14:
        return M4WAR_MDP_NO_METADATA;
    default:
        return M4NO_ERROR;
    }
}

// The media type the name's extension selects among the readers allowed by the mask.
M4OSA_ERR typeFromExtension(const M4MDP_Context* c, const M4OSA_Char* path, M4MDP_MediaType* type)
{
    *type = M4MDP_kMediaTypeUnknown;
    const char* dot = std::strrchr(path, '.');
    // A name without a dot ends the open with this warning. An unfamiliar extension is different:
    // it returns success with the type unknown, which sends the caller on to try the readers.
    if (dot == nullptr) {
        return M4WAR_MDP_NO_EXTENSION;
    }
    const size_t length = std::strlen(dot + 1);
    if (length > 4) {
        return M4NO_ERROR;
    }
    // Four characters and the terminator, matching the length limit above.
    char ext[5] = {};
    for (size_t i = 0; i < length; i++) {
        const char ch = dot[1 + i];
        ext[i] = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
    }
    // Compares over the length of the extension, so a shortened one matches too: "mp" selects the
    // same type as "mp4", while "mp4a" does not match. A wrong guess costs little, as the readers
    // are tried when opening fails.
    const auto is = [&](const char* keyword) { return std::strncmp(keyword, ext, length) == 0; };
    // Bit numbers equal media type numbers. The conversion to unsigned makes the shift well
    // defined for the default mask of -1, which allows all types.
    const auto allowed
        = [c](int bit) { return (M4OSA_UInt32(c->m_readerTypesToCheck) >> bit & 1u) != 0; };
    if (allowed(9) && is("aac")) {
        *type = M4MDP_kMediaTypeAAC;
    } else if (allowed(11) && (is("wma") || is("asf") || is("wmv"))) {
        *type = M4MDP_kMediaTypeASF;
    } else if (allowed(0) && (is("3gp") || is("m4a") || is("mp4"))) {
        *type = M4MDP_kMediaType3GP;
    }
    return M4NO_ERROR;
}

// Makes the reader for a type the current one, creating its interface and context on first use and
// reusing them on later opens. Types without a case succeed and leave the current reader
// unchanged.
M4OSA_ERR setUpReader(M4MDP_Context* c, M4MDP_MediaType type)
{
    int slot = -1;
    M4READER_getInterfaces_fct get = nullptr;
    switch (type) {
    case M4MDP_kMediaTypeADIF:
    case M4MDP_kMediaTypeADTS:
    case M4MDP_kMediaTypeAAC:
        // ADIF and ADTS already name the stream type. For plain AAC it is asked from the reader
        // once the file is open.
        if (type != M4MDP_kMediaTypeAAC) {
            c->m_audioStreamType = type == M4MDP_kMediaTypeADIF ? M4DA_StreamTypeAudioAacADIF
                                                                : M4DA_StreamTypeAudioAacADTS;
        }
        slot = kSlotAac;
        get = M4READER_AAC_getInterfaces;
        break;
    case M4MDP_kMediaTypeASF:
        c->m_audioStreamType = M4DA_StreamTypeAudioWma;
        slot = kSlotAsf;
        get = gAsfReader.load();
        // A reader already created in this context stays usable after the global binding is
        // removed.
        if (get == nullptr && c->m_pReaders[slot] == nullptr) {
            return M4ERR_MDP_NO_ASF_READER;
        }
        break;
    case M4MDP_kMediaType3GP:
        slot = kSlot3gp;
        get = M4READER_3GP_getInterfaces;
        break;
    default:
        return M4NO_ERROR;
    }
    bool made = false;
    if (c->m_pReaders[slot] == nullptr) {
        M4READER_MediaType readerType = 0;
        M4READER_GlobalInterface* global = nullptr;
        M4READER_DataInterface* data = nullptr;
        const M4OSA_ERR e = get(&readerType, &global, &data);
        if (e != M4NO_ERROR) {
            return e;
        }
        // The provider works through the global interface alone, so the data interface is released
        // at once.
        M4OSA_free(data);
        // The context owns the interface from here until M4MDP_cleanUp frees it.
        c->m_pReaders[slot] = global;
        made = true;
    }
    c->m_pReader = c->m_pReaders[slot];
    c->m_pReaderContext = c->m_pReaderContexts[slot];
    if (c->m_pReaderContexts[slot] == nullptr || made) {
        M4OSA_Context reader = nullptr;
        M4OSA_ERR e = c->m_pReader->m_pFctCreate(&reader);
        if (e != M4NO_ERROR) {
            return e;
        }
        // Stored before the option is set, so M4MDP_cleanUp still destroys the reader context if
        // that call fails.
        c->m_pReaderContexts[slot] = reader;
        c->m_pReaderContext = reader;
        // The reader gets the same file operations as the provider, since it will work on the file
        // handle the provider passes to it.
        e = c->m_pReader->m_pFctSetOption(reader, M4READER_kOptionID_FileReaderOps,
            const_cast<M4OSA_FileReaderOps*>(c->m_pFileOps));
        if (e != M4NO_ERROR) {
            return e;
        }
    }
    // Set on each call, for a reused context too, and before the file is opened in the reader.
    if (slot == kSlot3gp
        && c->m_pReader->m_pFctSetOption(
               c->m_pReaderContext, M4READER_3GP_kOptionID_FastOpenMode, nullptr)
            != M4NO_ERROR) {
        return M4ERR_MDP_READER;
    }
    return M4NO_ERROR;
}

// Whether the file's first bytes are ASF: the content no bound reader can open.
bool looksAsf(M4MDP_Context* c)
{
    // Reads up to 16 bytes from the start and leaves the file position moved. Callers must seek
    // before using the file again.
    M4OSA_Int32 position = 0;
    M4OSA_UInt8 head[16] = {};
    M4OSA_UInt32 n = sizeof(head);
    return c->m_pFileOps->seek(c->m_pFile, M4OSA_kFileSeekBeginning, &position) == M4NO_ERROR
        && c->m_pFileOps->readData(c->m_pFile, head, &n) == M4NO_ERROR
        && M4MDP_checkValidASF(head, n, 0) == M4NO_ERROR;
}

// Each allowed reader tries the file: AAC, 3GP, then ASF.
M4OSA_ERR typeFromReaders(M4MDP_Context* c, M4MDP_MediaType* type)
{
    // ASF comes last, so a missing ASF reader cannot keep the other two from trying the file.
    static constexpr struct {
        int bit;
        M4MDP_MediaType type;
    } kOrder[] = {{9, M4MDP_kMediaTypeAAC}, {0, M4MDP_kMediaType3GP}, {11, M4MDP_kMediaTypeASF}};
    *type = M4MDP_kMediaTypeUnknown;
    for (const auto& r : kOrder) {
        if ((M4OSA_UInt32(c->m_readerTypesToCheck) >> r.bit & 1u) == 0) {
            continue;
        }
        // Without an ASF reader the content is checked directly, so an ASF file gets a specific
        // error. Any other file is simply skipped here.
        if (r.type == M4MDP_kMediaTypeASF && gAsfReader.load() == nullptr
            && c->m_pReaders[kSlotAsf] == nullptr) {
            if (looksAsf(c)) {
                return M4ERR_MDP_NO_ASF_READER;
            }
            continue;
        }
        // Rewinds before each attempt, because a reader that failed may have moved the position.
        M4OSA_Int32 position = 0;
        M4OSA_ERR e = c->m_pFileOps->seek(c->m_pFile, M4OSA_kFileSeekBeginning, &position);
        if (e != M4NO_ERROR) {
            return e;
        }
        // Failing to set up a reader ends the search, while a reader that cannot open the file
        // just passes the turn to the next.
        e = setUpReader(c, r.type);
        if (e != M4NO_ERROR) {
            return e;
        }
        // On success the file is left open in the current reader, so the caller must not open it
        // again.
        if (c->m_pReader->m_pFctOpenFromOpened != nullptr
            && c->m_pReader->m_pFctOpenFromOpened(c->m_pReaderContext, c->m_pFile) == M4NO_ERROR) {
            *type = r.type;
            return M4NO_ERROR;
        }
    }
    return M4WAR_MDP_NOT_RECOGNISED;
}

// Receives a reader's metadata answer, whose layout depends on the media type. Only the member
// belonging to that type may be read or freed.
union ReaderMetadata {
    M4MDP_MetaDataFields fields;
    M4READER_Id3Tags tags;
    M4MDP_AsfObjects asf;
};

} // namespace

// reach-kept: binds an ASF reader to the provider at start-up; nothing in this system binds one
void M4MDP_setAsfReader(M4READER_getInterfaces_fct getInterfaces)
{
    // Affects contexts that have no ASF reader yet. Null removes the binding.
    gAsfReader.store(getInterfaces);
}

// Creates a context without touching a file. The pointer to the file operations is kept, not a
// copy of them, so they must outlive the context.
M4OSA_ERR M4MDP_globalInit(M4OSA_Context* context, const M4OSA_FileReaderOps* ops)
{
    if (context == nullptr || ops == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* c = static_cast<M4MDP_Context*>(
        M4OSA_malloc(sizeof(M4MDP_Context), M4MDP_kComponent, "M4MDP_init: pC"));
    if (c == nullptr) {
        *context = nullptr;
        return M4ERR_ALLOC;
    }
    // The zeroed reader tables tell setUpReader which readers are still to be created.
    std::memset(c, 0, sizeof(*c));
    c->m_mediaType = M4MDP_kMediaTypeUnknown;
    c->m_videoStreamType = M4DA_StreamTypeUnknown;
    c->m_audioStreamType = M4DA_StreamTypeUnknown;
    c->m_pFileOps = ops;
    c->m_readerTypesToCheck = -1;
    *context = c;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_init(M4OSA_Context* context, const M4OSA_Char* path, const M4OSA_FileReaderOps* ops)
{
    const M4OSA_ERR e = M4MDP_globalInit(context, ops);
    // If opening fails, the context still exists and the caller has to release it.
    return e != M4NO_ERROR ? e : M4MDP_open(*context, path);
}

M4OSA_ERR M4MDP_open(M4OSA_Context context, const M4OSA_Char* path)
{
    M4MDP_Context* c = ctx(context);
    if (c == nullptr || path == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Context file = nullptr;
    if (c->m_pFileOps->openRead(&file, path, M4OSA_kFileRead) != M4NO_ERROR || file == nullptr) {
        return M4ERR_MDP_OPEN_FAILED;
    }
    // Set before the next step, so M4MDP_close closes the file even when recognising it fails.
    c->m_bOwnFile = 1;
    return M4MDP_openFromOpenedFile(context, file, path);
}

// Finds the type from the extension, falls back to trying the readers, then converts the reader's
// metadata into records kept in the context. The caller keeps ownership of the file unless
// M4MDP_open passed it in. M4WAR_MDP_NO_METADATA is a usable result: the file is recognised and
// its reader stays open.
M4OSA_ERR M4MDP_openFromOpenedFile(
    M4OSA_Context context, M4OSA_Context file, const M4OSA_Char* path)
{
    M4MDP_Context* c = ctx(context);
    if (c == nullptr || file == nullptr || path == nullptr) {
        return M4ERR_PARAMETER;
    }
    ReaderMetadata local;
    // Zeroed so that the frees further down see null pointers for whatever the reader did not fill
    // in.
    std::memset(&local, 0, sizeof(local));
    c->m_videoStreamType = M4DA_StreamTypeUnknown;
    c->m_audioStreamType = M4DA_StreamTypeUnknown;
    // Stored before the first failure can happen, so M4MDP_close can still find the file.
    c->m_pFile = file;

    M4MDP_MediaType type = M4MDP_kMediaTypeUnknown;
    M4OSA_ERR e = typeFromExtension(c, path, &type);
    c->m_mediaType = type;
    if (e != M4NO_ERROR) {
        return e;
    }
    bool opened = false;
    if (type != M4MDP_kMediaTypeUnknown) {
        e = checkMediaType(type);
        if (e == M4NO_ERROR) {
            e = setUpReader(c, type);
        }
        if (e != M4NO_ERROR) {
            return e;
        }
        // A reader without this operation ends the open here with success and no metadata records.
        if (c->m_pReader->m_pFctOpenFromOpened == nullptr) {
            return M4NO_ERROR;
        }
        // The extension is a hint only. If its reader refuses the file, the detection below starts
        // afresh and may choose another type.
        opened = c->m_pReader->m_pFctOpenFromOpened(c->m_pReaderContext, file) == M4NO_ERROR;
    }
    if (!opened) {
        e = typeFromReaders(c, &type);
        c->m_mediaType = type;
        if (e != M4NO_ERROR) {
            return e;
        }
        e = checkMediaType(type);
        if (e == M4NO_ERROR) {
            // The reader already has the file open from the detection. This call finds its slot
            // filled and just selects it again.
            e = setUpReader(c, type);
        }
        if (e != M4NO_ERROR) {
            return e;
        }
    }
    c->m_mediaType = type;
    M4READER_GlobalInterface* r = c->m_pReader;
    if (type == M4MDP_kMediaTypeAAC) {
        // Fills in the stream type that setUpReader leaves unset for AAC.
        e = r->m_pFctGetOption(c->m_pReaderContext, 0x41000026, &c->m_audioStreamType);
        if (e != M4NO_ERROR) {
            return e;
        }
    }
    M4OSA_ERR answer = r->m_pFctGetOption(c->m_pReaderContext, M4READER_kOptionID_Metadata, &local);
    M4OSA_ERR videoAnswer = M4NO_ERROR;
    M4OSA_UInt8 hasVideo = 0;
    if (type == M4MDP_kMediaTypeASF) {
        videoAnswer = r->m_pFctGetOption(c->m_pReaderContext, M4MDP_kAsfOptionHasVideo, &hasVideo);
    }
    // A reader that does not support the option is treated like a file without metadata, not as a
    // failure.
    if (answer == M4ERR_NOT_SETTABLE) {
        answer = M4WAR_MDP_NO_METADATA;
    }
    if (answer == M4NO_ERROR) {
        // The conversion makes copies of its own, so the reader's buffers can be released right
        // after it.
        e = M4MDP_getMetaDataFromBuffer(&local, type, &c->m_pMetaData, &c->m_metaDataCount);
    } else {
        e = answer == M4WAR_MDP_NO_METADATA ? M4WAR_MDP_NO_METADATA : M4ERR_MDP_READER;
    }
    // Runs whether or not the conversion worked, because the tag and ASF buffers were handed over
    // by the reader. For 3GP nothing is freed, and just the stream types are taken over.
    switch (type) {
    case M4MDP_kMediaTypeId3v1v2:
    case M4MDP_kMediaTypeAAC:
        M4OSA_free(local.tags.m_pId3v1);
        M4OSA_free(local.tags.m_pId3v2);
        break;
    case M4MDP_kMediaTypeASF:
        M4OSA_free(local.asf.m_pContentDescription);
        M4OSA_free(local.asf.m_pExtendedContentDescription);
        break;
    case M4MDP_kMediaTypeId3v1:
        M4OSA_free(local.tags.m_pId3v1);
        break;
    case M4MDP_kMediaType3GP:
        c->m_videoStreamType = local.fields.m_videoStreamType;
        c->m_audioStreamType = local.fields.m_audioStreamType;
        break;
    default:
        break;
    }
    if (type == M4MDP_kMediaTypeASF) {
        if (videoAnswer != M4NO_ERROR) {
            // A failed video query replaces the metadata result, whatever that was.
            e = videoAnswer;
        } else if (hasVideo == 1) {
            // ASF with video is turned down even though its metadata may have been read. Records
            // already made stay in the context until M4MDP_close.
            e = M4WAR_MDP_NOT_RECOGNISED;
        }
    }
    if (e != M4NO_ERROR && e != M4WAR_MDP_NO_METADATA) {
        (void)r->m_pFctClose(c->m_pReaderContext);
        // Null tells M4MDP_close that this reader is already closed. The slot keeps its context,
        // so the next open can reuse it.
        c->m_pReaderContext = nullptr;
    }
    return e;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_getMediaType(M4OSA_Context context, M4MDP_MediaType* type)
{
    if (context == nullptr || type == nullptr) {
        return M4ERR_PARAMETER;
    }
    *type = ctx(context)->m_mediaType;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_getStreamsType(M4OSA_Context context, M4_StreamType* audio, M4_StreamType* video)
{
    if (context == nullptr || audio == nullptr || video == nullptr) {
        return M4ERR_PARAMETER;
    }
    *audio = ctx(context)->m_audioStreamType;
    *video = ctx(context)->m_videoStreamType;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_getMetadata(M4OSA_Context context, M4MDP_MetaDataFields* out)
{
    // Merges the context's records into one. Strings and picture are shared, not copied: they
    // belong to the context, must not be freed by the caller and are valid until M4MDP_close.
    M4MDP_Context* c = ctx(context);
    if (c == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->m_metaDataCount == 0 || c->m_pMetaData == nullptr) {
        return M4WAR_MDP_NO_METADATA;
    }
    // The caller's record is overwritten, so strings it owned must have been released before.
    M4MDP_InitMetaDataFields(out);
    out->m_videoStreamType = c->m_videoStreamType;
    out->m_audioStreamType = c->m_audioStreamType;
    const M4MDP_MetaDataFields& first = c->m_pMetaData[0];
    // Every field before the SDP values and stream types.
    constexpr size_t kCopied = offsetof(M4MDP_MetaDataFields, m_sdpValue1);
    // The copy stops before the SDP values, so the stream types set above survive. This depends on
    // the order of the members in the record.
    if (c->m_metaDataCount == 1) {
        std::memcpy(static_cast<void*>(out), &first, kCopied);
        return M4NO_ERROR;
    }
    const M4MDP_MetaDataFields& second = c->m_pMetaData[1];
    out->m_kind = second.m_kind;
    // The second record has priority, field by field: a title found only in the first is still
    // used. For tagged files the second is ID3v2. Strings not listed here stay empty, apart from
    // the picture description below.
    for (auto field : {&M4MDP_MetaDataFields::m_pTitle, &M4MDP_MetaDataFields::m_pArtist,
             &M4MDP_MetaDataFields::m_pAlbum, &M4MDP_MetaDataFields::m_pAuthor,
             &M4MDP_MetaDataFields::m_pGenre, &M4MDP_MetaDataFields::m_pDescription,
             &M4MDP_MetaDataFields::m_pCopyright, &M4MDP_MetaDataFields::m_pYear,
             &M4MDP_MetaDataFields::m_pRating, &M4MDP_MetaDataFields::m_pMood}) {
        if ((second.*field).m_pString != nullptr) {
            out->*field = second.*field;
        } else if ((first.*field).m_pString != nullptr) {
            out->*field = first.*field;
        }
    }
    // The four picture values come from one record together, so the size and description always
    // belong to the picture bytes.
    const M4MDP_MetaDataFields& picture = second.m_pPicture != nullptr ? second : first;
    out->m_pictureKind = picture.m_pictureKind;
    out->m_pictureSize = picture.m_pictureSize;
    out->m_pPicture = picture.m_pPicture;
    out->m_pPictureDescription = picture.m_pPictureDescription;
    // Zero counts as not set, so the first record's number is used then.
    out->m_trackNumber = second.m_trackNumber != 0 ? second.m_trackNumber : first.m_trackNumber;
    out->m_duration = second.m_duration;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_GetMetaDataFileSize(M4OSA_Context context, M4OSA_UInt32* size)
{
    if (context == nullptr || size == nullptr) {
        return M4ERR_PARAMETER;
    }
    *size = ctx(context)->m_fileSize;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_setReaderTypesToCheck(M4OSA_Context context, M4OSA_Int32 mask)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Takes effect at the next open. Bits 0, 9 and 11 are consulted, for 3GP, AAC and ASF: a mask
    // of 0x201 allows 3GP and AAC but not ASF.
    ctx(context)->m_readerTypesToCheck = mask;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_getReaderTypesToCheck(M4OSA_Context context, M4OSA_Int32* mask)
{
    if (context == nullptr || mask == nullptr) {
        return M4ERR_PARAMETER;
    }
    *mask = ctx(context)->m_readerTypesToCheck;
    return M4NO_ERROR;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_close(M4OSA_Context context)
{
    // Ends work on the current file but keeps the readers in their slots, so the context can open
    // another file. A second call finds nothing left to release.
    M4MDP_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->m_mediaType = M4MDP_kMediaTypeUnknown;
    // The reader is closed before the file below, since it works on that file handle.
    if (c->m_pReader != nullptr && c->m_pReaderContext != nullptr) {
        (void)c->m_pReader->m_pFctClose(c->m_pReaderContext);
    }
    c->m_pReaderContext = nullptr;
    // The strings go before the array that holds the only pointers to them.
    for (M4OSA_UInt32 i = 0; c->m_pMetaData != nullptr && i < c->m_metaDataCount; i++) {
        M4MDP_FreeMetaDataFields(&c->m_pMetaData[i]);
    }
    M4OSA_free(c->m_pMetaData);
    c->m_pMetaData = nullptr;
    c->m_metaDataCount = 0;
    M4OSA_ERR e = M4NO_ERROR;
    // A file passed in by the caller is left open. The answer reports just this step, and an error
    // from the reader's close is dropped.
    if (c->m_bOwnFile == 1 && c->m_pFile != nullptr) {
        e = c->m_pFileOps->closeRead(c->m_pFile);
    }
    c->m_bOwnFile = 0;
    c->m_pFile = nullptr;
    return e;
}

// reach-kept: the provider object's operation; nothing in this system makes a provider object
M4OSA_ERR M4MDP_cleanUp(M4OSA_Context context)
{
    // Releases the readers and the context itself. Metadata records and an owned file are not
    // handled here, so M4MDP_close has to be called first.
    M4MDP_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The bound is the number of reader slots. Slots never used are null and skipped.
    for (int i = 0; i < 7; i++) {
        M4READER_GlobalInterface* r = c->m_pReaders[i];
        if (r == nullptr) {
            continue;
        }
        if (c->m_pReaderContexts[i] != nullptr) {
            (void)r->m_pFctClose(c->m_pReaderContexts[i]);
            (void)r->m_pFctDestroy(c->m_pReaderContexts[i]);
        }
        // Freed last, since the two calls above go through function pointers stored in it.
        M4OSA_free(r);
    }
    M4OSA_free(c);
    return M4NO_ERROR;
}
