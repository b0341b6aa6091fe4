// The type tables and their look-ups.
#include "str2enum.h"

#include <cstring>

namespace {

// clang-format off
constexpr str2enum_row kDeviceTypes[] = {
    {1, "urn:schemas-upnp-org:device:MediaRenderer"},
    {2, "urn:schemas-upnp-org:device:MediaServer"},
    {3, "urn:schemas-upnp-org:device:TVDevice"},
    {4, "upnp:rootdevice"},
};
// Same numbers as the matching device types: DMR and MediaRenderer are 1, DMS and MediaServer are
// 2.
constexpr str2enum_row kRoles[] = {
    {1, "DMR"},
    {2, "DMS"},
};
// Each parent class stands before its children, and str2enum_get_classtype_num depends on that
// order when it scans from the end. Values are not row numbers: the containers start at 100 but at
// row index 17.
constexpr str2enum_row kClasses[] = {
    {0, "object.item"},
    {1, "object.item.audioItem"},
    {2, "object.item.audioItem.musicTrack"},
    {3, "object.item.audioItem.audioBroadcast"},
    {4, "object.item.audioItem.audioBook"},
    {5, "object.item.videoItem"},
    {6, "object.item.videoItem.movie"},
    {7, "object.item.videoItem.videoBroadcast"},
    {8, "object.item.videoItem.musicVideoClip"},
    {9, "object.item.imageItem"},
    {10, "object.item.imageItem.photo"},
    {11, "object.item.playlistItem"},
    {12, "object.item.textItem"},
    {13, "object.item.bookmarkItem"},
    {14, "object.item.epgItem"},
    {15, "object.item.epgItem.audioProgram"},
    {16, "object.item.epgItem.videoProgram"},
    {100, "object.container"},
    {101, "object.container.upper"},
    {102, "object.container.album"},
    {103, "object.container.album.musicAlbum"},
    {104, "object.container.album.photoAlbum"},
    {105, "object.container.genre"},
    {106, "object.container.genre.musicGenre"},
    {107, "object.container.genre.movieGenre"},
    {108, "object.container.playlistContainer"},
    {109, "object.container.person"},
    {110, "object.container.person.musicArtist"},
    {111, "object.container.storageSystem"},
    {112, "object.container.storageVolume"},
    {113, "object.container.storageFolder"},
    {114, "object.container.bookmarkFolder"},
    {115, "object.container.channelGroup"},
    {116, "object.container.channelGroup.audioChannelGroup"},
    {117, "object.container.channelGroup.videoChannelGroup"},
    {118, "object.container.epgContainer"},
};
// Here as in most tables 0 is a real value, so the look-ups report a miss as -1.
constexpr str2enum_row kProtocols[] = {
    {0, "http-get"},
    {1, "rtsp-rtp-udp"},
    {2, "internal"},
    {3, "iec61883"},
};
// WRITABLE stands before NOT_WRITABLE, which contains it. str2enum_get_type takes the first name
// that contains the text, so WRITABLE gives 1 and NOT_WRITABLE gives 3.
constexpr str2enum_row kWriteStatus[] = {
    {0, "UNKNOWN"},
    {1, "WRITABLE"},
    {2, "PROTECTED"},
    {3, "NOT_WRITABLE"},
    {4, "MIXED"},
};
// The unsigned names stand before the signed ones they contain: str2enum_get_typer stops at row 0
// for ui4 and never gets to i4.
constexpr str2enum_row kDataTypes[] = {
    {0, "ui4"},
    {1, "ui2"},
    {2, "ui1"},
    {3, "i4"},
    {4, "i2"},
    {5, "i1"},
    {6, "boolean"},
    {7, "string"},
};
// Each service numbers its variables from 0, so a value means something only together with its
// service bit: 0 is SourceProtocolInfo here and TransportState in the next table.
constexpr str2enum_row kVarsCm[] = {
    {0, "SourceProtocolInfo"},
    {1, "SinkProtocolInfo"},
    {2, "CurrentConnectionIDs"},
    {3, "A_ARG_TYPE_ConnectionStatus"},
    {4, "A_ARG_TYPE_ConnectionManager"},
    {5, "A_ARG_TYPE_Direction"},
    {6, "A_ARG_TYPE_ProtocolInfo"},
    {7, "A_ARG_TYPE_ConnectionID"},
    {8, "A_ARG_TYPE_AVTransportID"},
    {9, "A_ARG_TYPE_RcsID"},
};
// Names that begin with another name come after it, because str2enum_service_get_type takes the
// first name that begins with the text. CurrentTrack therefore gives 12 and not 13, and
// AVTransportURI gives 17 and not 18.
constexpr str2enum_row kVarsAvt[] = {
    {0, "TransportState"},
    {1, "TransportStatus"},
    {2, "PlaybackStorageMedium"},
    {3, "RecordStorageMedium"},
    {4, "PossiblePlaybackStorageMedia"},
    {5, "PossibleRecordStorageMedia"},
    {6, "CurrentPlayMode"},
    {7, "TransportPlaySpeed"},
    {8, "RecordMediumWriteStatus"},
    {9, "CurrentRecordQualityMode"},
    {10, "PossibleRecordQualityModes"},
    {11, "NumberOfTracks"},
    {12, "CurrentTrack"},
    {13, "CurrentTrackDuration"},
    {14, "CurrentMediaDuration"},
    {15, "CurrentTrackMetaData"},
    {16, "CurrentTrackURI"},
    {17, "AVTransportURI"},
    {18, "AVTransportURIMetaData"},
    {19, "NextAVTransportURI"},
    {20, "NextAVTransportURIMetaData"},
    {21, "RelativeTimePosition"},
    {22, "AbsoluteTimePosition"},
    {23, "RelativeCounterPosition"},
    {24, "AbsoluteCounterPosition"},
    {25, "CurrentTransportActions"},
    {26, "LastChange"},
    {27, "A_ARG_TYPE_SeekMode"},
    {28, "A_ARG_TYPE_SeekTarget"},
    {29, "A_ARG_TYPE_InstanceID"},
};
constexpr str2enum_row kVarsCds[] = {
    {0, "TransferIDs"},
    {1, "A_ARG_TYPE_ObjectID"},
    {2, "A_ARG_TYPE_Result"},
    {3, "A_ARG_TYPE_SearchCriteria"},
    {4, "A_ARG_TYPE_BrowseFlag"},
    {5, "A_ARG_TYPE_Filter"},
    {6, "A_ARG_TYPE_SortCriteria"},
    {7, "A_ARG_TYPE_Index"},
    {8, "A_ARG_TYPE_Count"},
    {9, "A_ARG_TYPE_UpdateID"},
    {10, "A_ARG_Type_TransferID"},
    {11, "A_ARG_Type_TransferStatus"},
    {12, "A_ARG_Type_TransferLength"},
    {13, "A_ARG_Type_TransferTotal"},
    {14, "A_ARG_TYPE_TagValueList"},
    {15, "SearchCapabilities"},
    {16, "SortCapabilities"},
    {17, "SystemUpdateID"},
    {18, "ContainerUpdateIDs"},
};
// Volume has to stay before VolumeDB: the prefix look-up gives 15 for the first and 16 for the
// second only in this order.
constexpr str2enum_row kVarsRcs[] = {
    {0, "LastChange"},
    {1, "PresetNameList"},
    {2, "Brightness"},
    {3, "Contrast"},
    {4, "Sharpness"},
    {5, "RedVideoGain"},
    {6, "GreenVideoGain"},
    {7, "BlueVideoGain"},
    {8, "RedVideoBlackLevel"},
    {9, "GreenVideoBlackLevel"},
    {10, "BlueVideoBlackLevel"},
    {11, "ColorTemperature"},
    {12, "HorizontalKeystone"},
    {13, "VerticalKeystone"},
    {14, "Mute"},
    {15, "Volume"},
    {16, "VolumeDB"},
    {17, "Loudness"},
    {18, "A_ARG_TYPE_Channel"},
    {19, "A_ARG_TYPE_InstanceID"},
    {20, "A_ARG_TYPE_PresetName"},
};
constexpr str2enum_row kActionsCm[] = {
    {0, "GetProtocolInfo"},
    {1, "PrepareForConnection"},
    {2, "ConnectionComplete"},
    {3, "GetCurrentConnectionIDs"},
    {4, "GetCurrentConnectionInfo"},
};
// GetMediaInfo precedes GetMediaInfo_Ext for the same prefix rule, giving 2 and 3.
constexpr str2enum_row kActionsAvt[] = {
    {0, "SetAVTransportURI"},
    {1, "SetNextAVTransportURI"},
    {2, "GetMediaInfo"},
    {3, "GetMediaInfo_Ext"},
    {4, "GetTransportInfo"},
    {5, "GetPositionInfo"},
    {6, "GetDeviceCapabilities"},
    {7, "GetTransportSettings"},
    {8, "Stop"},
    {9, "Play"},
    {10, "Pause"},
    {11, "Record"},
    {12, "Seek"},
    {13, "Next"},
    {14, "Previous"},
    {15, "SetPlayMode"},
    {16, "SetRecordQualityMode"},
    {17, "GetCurrentTransportActions"},
    {18, "GetDRMState"},
    {19, "GetStateVariables"},
    {20, "SetStateVariables"},
};
constexpr str2enum_row kActionsCds[] = {
    {0, "GetSearchCapabilities"},
    {1, "GetSortCapabilities"},
    {2, "GetSortExtenstionCapabilities"},
    {3, "GetFeatureList"},
    {4, "GetSystemUpdateID"},
    {5, "GetServiceResetToken"},
    {6, "Browse"},
    {7, "Search"},
    {8, "CreateObject"},
    {9, "DestroyObject"},
    {10, "UpdateObject"},
    {11, "MoveObject"},
    {12, "ImportResource"},
    {13, "ExportResource"},
    {14, "DeleteResource"},
    {15, "StopTransferResource"},
    {16, "GetTransferProgress"},
    {17, "CreateReference"},
    {18, "FreeFormQuery"},
    {19, "GetFreeFormQueryCapabilities"},
};
// GetVolume, GetVolumeDB and GetVolumeDBRange stand from short to long, so a prefix look-up of
// each full name gives 28, 30 and 32. GetStateVariables is 35 here but 19 in the AVTransport
// table.
constexpr str2enum_row kActionsRcs[] = {
    {0, "ListPresets"},
    {1, "SelectPreset"},
    {2, "GetBrightness"},
    {3, "SetBrightness"},
    {4, "GetContrast"},
    {5, "SetContrast"},
    {6, "GetSharpness"},
    {7, "SetSharpness"},
    {8, "GetRedVideoGain"},
    {9, "SetRedVideoGain"},
    {10, "GetGreenVideoGain"},
    {11, "SetGreenVideoGain"},
    {12, "GetBlueVideoGain"},
    {13, "SetBlueVideoGain"},
    {14, "GetRedVideoBlackLevel"},
    {15, "SetRedVideoBlackLevel"},
    {16, "GetGreenVideoBlackLevel"},
    {17, "SetGreenVideoBlackLevel"},
    {18, "GetBlueVideoBlackLevel"},
    {19, "SetBlueVideoBlackLevel"},
    {20, "GetColorTemperature"},
    {21, "SetColorTemperature"},
    {22, "GetHorizontalKeystone"},
    {23, "SetHorizontalKeystone"},
    {24, "GetVerticalKeystone"},
    {25, "SetVerticalKeystone"},
    {26, "GetMute"},
    {27, "SetMute"},
    {28, "GetVolume"},
    {29, "SetVolume"},
    {30, "GetVolumeDB"},
    {31, "SetVolumeDB"},
    {32, "GetVolumeDBRange"},
    {33, "GetLoudness"},
    {34, "SetLoudness"},
    {35, "GetStateVariables"},
    {36, "SetStateVariables"},
};
// clang-format on

#define ROWS(t) static_cast<int>(sizeof(t) / sizeof((t)[0])), t

// The vendor TV remote-control (32) and connection-and-transfer (64) services have no client
// in this library: their entries are present and empty.
constexpr str2enum_service_table kStateVariables[] = {
    {1, ROWS(kVarsCm)},
    {2, ROWS(kVarsAvt)},
    {4, ROWS(kVarsCds)},
    {8, ROWS(kVarsRcs)},
    {16, 0, nullptr},
    {32, 0, nullptr},
    {64, 0, nullptr},
};
// Same bits in the same order as kStateVariables. The bits are compared for equality, not tested
// as a mask, so a combination such as 3 finds no entry.
constexpr str2enum_service_table kActions[] = {
    {1, ROWS(kActionsCm)},
    {2, ROWS(kActionsAvt)},
    {4, ROWS(kActionsCds)},
    {8, ROWS(kActionsRcs)},
    {16, 0, nullptr},
    {32, 0, nullptr},
    {64, 0, nullptr},
};

// Takes one of two forms. A plain kind has rows and a null services pointer, and count is its
// number of rows; a per-service kind has null rows, and count is the number of service entries.
struct MasterEntry {
    int count;
    const str2enum_row* rows;
    const str2enum_service_table* services;
};

// Length of both kStateVariables and kActions, written by hand: a service added to them needs this
// number raised, or the look-ups will not reach it.
constexpr int kServiceEntries = 7;
// Indexed by kind, so the order must follow the STR2ENUM_ constants from DEVICE_TYPE at 0 to
// ACTION at 7. ROWS supplies two initialisers at once, the count and the row pointer.
const MasterEntry kMaster[8] = {
    {ROWS(kDeviceTypes), nullptr},
    {ROWS(kRoles), nullptr},
    {ROWS(kClasses), nullptr},
    {ROWS(kProtocols), nullptr},
    {ROWS(kWriteStatus), nullptr},
    {ROWS(kDataTypes), nullptr},
    {kServiceEntries, nullptr, kStateVariables},
    {kServiceEntries, nullptr, kActions},
};
#undef ROWS

// Keeps an index within the eight entries of kMaster; callers test it before they touch the table.
bool valid_kind(int kind) { return kind >= 0 && kind <= 7; }

// Rows of a kind, or of a service of a per-service kind.
const str2enum_row* rows_of(int kind, int service_bit, int* count)
{
    *count = 0;
    if (!valid_kind(kind))
        return nullptr;
    // Plain kinds ignore the service bit.
    if (kMaster[kind].services == nullptr) {
        *count = kMaster[kind].count;
        return kMaster[kind].rows;
    }
    *count = str2enum_get_service_table_count(
        kMaster[kind].services, service_bit, kMaster[kind].count);
    // An unknown bit gives null rows and a count of -1, an empty service null rows and 0. Callers
    // that test rows for null cover both.
    return str2enum_get_service_table(kMaster[kind].services, service_bit, kMaster[kind].count);
}

// Says which of the two strings may be the longer one. The first suits a text with additions, such
// as a device type followed by its version; the other two suit a shortened text.
enum class Match { NameInsideText, TextInsideName, NameBeginsWithText };

// All three comparisons are case-sensitive. An empty text fits every name in the second and third
// way.
bool matches(const char* name, const char* text, Match how)
{
    switch (how) {
    case Match::NameInsideText:
        return std::strstr(text, name) != nullptr;
    case Match::TextInsideName:
        return std::strstr(name, text) != nullptr;
    case Match::NameBeginsWithText:
        // Compares only as many characters as the text has, so the name may go on: Volume also
        // fits VolumeDB.
        return std::strncmp(name, text, std::strlen(text)) == 0;
    }
    return false;
}

// The first matching row wins, which makes table order part of the result. Null rows, a null text
// and a miss all give -1.
int find_value(const str2enum_row* rows, int count, const char* text, Match how)
{
    if (rows == nullptr || text == nullptr)
        return -1;
    for (int i = 0; i < count; ++i)
        if (matches(rows[i].name, text, how))
            return rows[i].value;
    return -1;
}

} // namespace

// Null for an invalid kind and also for the two per-service kinds, whose rows are reached through
// str2enum_get_service_table.
const str2enum_row* str2enum_get_table(int kind)
{
    return valid_kind(kind) ? kMaster[kind].rows : nullptr;
}

// For state variables and actions this is 7, the number of services, not of names.
int str2enum_get_table_count(int kind) { return valid_kind(kind) ? kMaster[kind].count : -1; }

// reach-kept: type-table look-up; nothing in the controller calls it
const str2enum_service_table* str2enum_get_servicetype_table(int kind)
{
    // Null for the plain kinds as well, which have no service entries.
    return valid_kind(kind) ? kMaster[kind].services : nullptr;
}

// reach-kept: type-table look-up; nothing in the controller calls it
int str2enum_get_servicetype_table_count(int kind)
{
    // Unlike str2enum_get_table_count, this gives -1 for a plain kind.
    return valid_kind(kind) && kMaster[kind].services != nullptr ? kMaster[kind].count : -1;
}

// Null stands for an unknown bit as well as for a service with an empty table;
// str2enum_get_service_table_count tells them apart with -1 and 0.
const str2enum_row* str2enum_get_service_table(
    const str2enum_service_table* table, int service_bit, int count)
{
    if (table == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (table[i].service_bit == service_bit)
            return table[i].rows;
    return nullptr;
}

// Must search exactly like str2enum_get_service_table, since rows_of pairs the results of the two.
int str2enum_get_service_table_count(
    const str2enum_service_table* table, int service_bit, int count)
{
    if (table == nullptr)
        return -1;
    for (int i = 0; i < count; ++i)
        if (table[i].service_bit == service_bit)
            return table[i].count;
    return -1;
}

// The returned name points into the constant tables, so the caller must not free it.
const char* enum2str_get_type(int kind, int value)
{
    int count = 0;
    // No service has bit 0, so the per-service kinds end in null here.
    const str2enum_row* rows = rows_of(kind, 0, &count);
    if (rows == nullptr)
        return nullptr;
    // Searches by value instead of indexing, because values and row numbers differ in some tables:
    // class 100 is at index 17.
    for (int i = 0; i < count; ++i)
        if (rows[i].value == value)
            return rows[i].name;
    return nullptr;
}

// reach-kept: type-table look-up; nothing in the controller calls it
const char* enum2str_service_get_type(int kind, int value, int service_bit)
{
    int count = 0;
    const str2enum_row* rows = rows_of(kind, service_bit, &count);
    if (rows == nullptr || value < 0 || value > count)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (rows[i].value == value)
            return rows[i].name;
    return nullptr;
}

// For texts that carry more than the name: urn:schemas-upnp-org:device:MediaRenderer:1 contains
// the first device name and gives 1 despite the version at its end.
int str2enum_get_typer(int kind, const char* text)
{
    int count = 0;
    const str2enum_row* rows = rows_of(kind, 0, &count);
    return find_value(rows, count, text, Match::NameInsideText);
}

// The reverse of str2enum_get_typer: the text may be only a part of the name. For classes,
// musicTrack gives 2, and audioItem gives 1 because that row comes before its children.
int str2enum_get_type(int kind, const char* text)
{
    int count = 0;
    const str2enum_row* rows = rows_of(kind, 0, &count);
    return find_value(rows, count, text, Match::TextInsideName);
}

// reach-kept: type-table look-up; nothing in the controller calls it
int str2enum_service_get_typer(int kind, const char* text, int service_bit)
{
    int count = 0;
    const str2enum_row* rows = rows_of(kind, service_bit, &count);
    // Finds an action inside a longer text: AVTransport:1#Play with bit 2 gives 9.
    return find_value(rows, count, text, Match::NameInsideText);
}

// The text must be the beginning of a name or all of it. For state variables with bit 8, both Vol
// and Volume give 15. An unknown or empty service gives -1.
int str2enum_service_get_type(int kind, const char* text, int service_bit)
{
    int count = 0;
    const str2enum_row* rows = rows_of(kind, service_bit, &count);
    return find_value(rows, count, text, Match::NameBeginsWithText);
}

// One pass over the classes from the most specific (last) row to the first.
int str2enum_get_classtype_num(const char* text)
{
    if (text == nullptr)
        return -1;
    // Going backwards meets a child class before its parent: object.container.album.musicAlbum
    // gives 103, though it also contains the names of rows 102 and 100. kMaster's count comes from
    // kClasses itself, so the index fits.
    for (int i = kMaster[STR2ENUM_CLASS].count - 1; i >= 0; --i)
        if (std::strstr(text, kClasses[i].name) != nullptr)
            return kClasses[i].value;
    return -1;
}

// reach-kept: type-table look-up; nothing in the controller calls it
int str2enum_get_classtype(const char* text)
{
    // -2 marks a null text, apart from the -1 for a class that is not known.
    if (text == nullptr)
        return -2;
    // Room for 256 characters and the terminator; the loop cuts the text shorter, so it needs a
    // writable copy.
    char copy[257];
    std::strncpy(copy, text, 256);
    // strncpy writes no terminator when the text has 256 characters or more; such a text is cut
    // here.
    copy[256] = '\0';
    // Each round without a match drops the last dotted part: object.foo.bar becomes object.foo,
    // then object, which has no dot left and gives -1. One dot goes each time, so the loop ends.
    for (;;) {
        const int value = str2enum_get_classtype_num(copy);
        if (value >= 0)
            return value;
        char* dot = std::strrchr(copy, '.');
        if (dot == nullptr)
            return -1;
        *dot = '\0';
    }
}
