// The metadata record of the media data provider, which the readers fill for it (the 3GP
// reader's metadata option) and the player copies: text fields with their encodings, the
// track number, an attached picture and the file's stream types.
#ifndef M4MDP_METADATA_H
#define M4MDP_METADATA_H

#include "M4_MediaInterfaces.h"

typedef M4OSA_Int32 M4MDP_MediaType;

// Encodings of a text field.
enum : M4OSA_UInt32 {
    M4MDP_kEncodingNone = 0,
    M4MDP_kEncoding8Bit = 1,
    M4MDP_kEncodingUtf8 = 2,
    M4MDP_kEncodingUtf16 = 3,
};

// Kinds of record.
enum : M4OSA_UInt32 {
    M4MDP_kKindEmpty = 0,
    M4MDP_kKindId3v1 = 1,
    M4MDP_kKindId3v2 = 2,
    M4MDP_kKindAsf = 3,
};

// Kinds of attached picture.
enum : M4OSA_UInt32 { M4MDP_kPictureJpeg = 1, M4MDP_kPicturePng = 2 };

struct M4MDP_MetaDataString {
    M4OSA_UInt8* m_pString; // owned by the record (the 3GP reader's point into the reader)
    M4OSA_UInt32 m_length;  // bytes
    M4OSA_UInt32 m_encoding;
};

struct M4MDP_MetaDataFields {
    M4OSA_UInt32 m_kind; // 1 ID3v1, 2 ID3v2, 3 ASF, 4 and 5 3GPP assets, 6 and 8 SDP, 0 empty
    M4MDP_MetaDataString m_pTitle;
    M4MDP_MetaDataString m_pArtist;
    M4MDP_MetaDataString m_pAlbum;
    M4MDP_MetaDataString m_pAuthor;
    M4MDP_MetaDataString m_pGenre;
    M4MDP_MetaDataString m_pDescription;
    M4MDP_MetaDataString m_pCopyright;
    M4MDP_MetaDataString m_pYear;
    M4MDP_MetaDataString m_pRating;
    M4MDP_MetaDataString m_pClassification;
    M4MDP_MetaDataString m_pKeywords;
    M4MDP_MetaDataString m_pLocation;
    M4MDP_MetaDataString m_pUrl;
    M4OSA_UInt8 m_trackNumber;  // 0 when unknown
    M4OSA_Int32 m_duration;     // ms
    M4OSA_UInt32 m_pictureKind; // 1 JPEG, 2 PNG
    M4OSA_UInt32 m_pictureSize;
    M4OSA_UInt8* m_pPicture;
    M4MDP_MetaDataString m_pPictureDescription;
    M4MDP_MetaDataString m_pMood;
    M4MDP_MetaDataString m_reservedStrings[5];
    M4OSA_UInt32 m_reservedWords1[4];
    M4MDP_MetaDataString m_reservedString1;
    M4OSA_UInt32 m_reservedWords2[3];
    M4MDP_MetaDataString m_reservedString2;
    M4OSA_UInt32 m_reservedWords3[3];
    M4OSA_UInt32 m_sdpValue1;
    M4OSA_UInt32 m_sdpValue2;
    M4_StreamType m_videoStreamType; // -1 when none
    M4_StreamType m_audioStreamType; // -1 when none
};

// A reader's answer to its metadata option (0x41000012) for ID3 tags: the raw tags as found in
// the file, each a new copy that belongs to the caller; a missing tag leaves its two words 0.
struct M4READER_Id3Tags {
    M4OSA_UInt8* m_pId3v1;
    M4OSA_UInt32 m_id3v1Size;
    M4OSA_UInt8* m_pId3v2;
    M4OSA_UInt32 m_id3v2Size;
};

#endif
