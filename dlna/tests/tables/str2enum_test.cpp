// Type tables both ways: device types, classes, services' variables and actions.
#include "str2enum.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Str2Enum, TextToValue)
{
    struct Case {
        int kind;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {STR2ENUM_DEVICE_TYPE, "urn:schemas-upnp-org:device:MediaServer:1", 2},
        {STR2ENUM_DEVICE_TYPE, "urn:schemas-upnp-org:device:MediaRenderer:2", 1},
        {STR2ENUM_DEVICE_TYPE, "urn:schemas-upnp-org:device:Printer:1", -1},
        {STR2ENUM_PROTOCOL, "http-get:*:audio/mpeg:*", 0},
        {STR2ENUM_WRITE_STATUS, "NOT_WRITABLE", 1}, // "WRITABLE" occurs inside it and comes first
        {STR2ENUM_DATA_TYPE, "boolean", 6},
        {8, "DMR", -1},
        {-1, "DMR", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str2enum_get_typer(c.kind, c.text), c.expected) << c.text;
    EXPECT_EQ(str2enum_get_type(STR2ENUM_ROLE, "MS"), 2); // the text inside the name
    EXPECT_EQ(str2enum_get_type(STR2ENUM_DEVICE_TYPE, "rootdevice"), 4);
    EXPECT_EQ(str2enum_get_typer(STR2ENUM_ROLE, nullptr), -1);
}

TEST(Str2Enum, MostSpecificClassWins)
{
    struct Case {
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"object.item.audioItem.musicTrack", 2},
        {"object.container.album.musicAlbum", 103},
        {"object.container.storageFolder", 113},
        {"object.item.videoItem.movie.vendorExtension", 6},
        {"object.item.imageItem.photo.x.y.z", 10},
        {"object", -1},
        {"", -1},
        {std::string(200, 'x') + ".object.item.audioItem", 1},
        // Cut to 256 characters: only "object.item" survives.
        {std::string(244, 'x') + ".object.item.audioItem", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str2enum_get_classtype(c.text.c_str()), c.expected) << c.text;
    EXPECT_EQ(str2enum_get_classtype(nullptr), -2);
    EXPECT_EQ(str2enum_get_classtype_num("object.item.epgItem"), 14);
    EXPECT_EQ(enum2str_get_type(STR2ENUM_CLASS, 118), std::string("object.container.epgContainer"));
}

// The service look-up takes the first row, in table order, whose name begins with the text:
// the whole text must match the start of the name, case and all; text found only further inside
// a name matches nothing.
TEST(Str2Enum, ServiceLookUpMatchesTheStartOfTheFirstName)
{
    struct Case {
        int kind;
        const char* text;
        int service_bit;
        int expected;
    };
    const Case cases[] = {
        {STR2ENUM_ACTION, "GetVol", STR2ENUM_SERVICE_RCS, 28},     // begins "GetVolume"
        {STR2ENUM_ACTION, "Volume", STR2ENUM_SERVICE_RCS, -1},     // only inside "GetVolume"
        {STR2ENUM_STATE_VARIABLE, "DB", STR2ENUM_SERVICE_RCS, -1}, // only inside "VolumeDB"
        {STR2ENUM_STATE_VARIABLE, "VideoGain", STR2ENUM_SERVICE_RCS, -1},
        // The text at the whole name, one character short of it, and one past it.
        {STR2ENUM_ACTION, "GetMute", STR2ENUM_SERVICE_RCS, 26},
        {STR2ENUM_ACTION, "GetMut", STR2ENUM_SERVICE_RCS, 26},
        {STR2ENUM_ACTION, "GetMutes", STR2ENUM_SERVICE_RCS, -1},
        {STR2ENUM_ACTION, "SetMute ", STR2ENUM_SERVICE_RCS, -1},
        // "GetVolume" begins "GetVolumeDB", which begins "GetVolumeDBRange": the first wins.
        {STR2ENUM_ACTION, "GetVolume", STR2ENUM_SERVICE_RCS, 28},
        {STR2ENUM_ACTION, "GetVolumeDB", STR2ENUM_SERVICE_RCS, 30},
        {STR2ENUM_ACTION, "GetVolumeDBRang", STR2ENUM_SERVICE_RCS, 32},
        {STR2ENUM_ACTION, "GetVolumeDBRange", STR2ENUM_SERVICE_RCS, 32},
        {STR2ENUM_ACTION, "GetVolumeDBRangeX", STR2ENUM_SERVICE_RCS, -1},
        {STR2ENUM_STATE_VARIABLE, "Volume", STR2ENUM_SERVICE_RCS, 15},
        {STR2ENUM_STATE_VARIABLE, "VolumeD", STR2ENUM_SERVICE_RCS, 16},
        {STR2ENUM_ACTION, "Set", STR2ENUM_SERVICE_RCS, 3},
        {STR2ENUM_ACTION, "Get", STR2ENUM_SERVICE_AVT, 2},
        // The first and the last row of a service.
        {STR2ENUM_ACTION, "ListPresets", STR2ENUM_SERVICE_RCS, 0},
        {STR2ENUM_ACTION, "SetStateVariables", STR2ENUM_SERVICE_RCS, 36},
        {STR2ENUM_STATE_VARIABLE, "A_ARG_TYPE_PresetName", STR2ENUM_SERVICE_RCS, 20},
        {STR2ENUM_ACTION, "GetCurrentConnectionInfo", STR2ENUM_SERVICE_CM, 4},
        // Case counts: "A_ARG_Type_" names follow the "A_ARG_TYPE_" ones in the directory.
        {STR2ENUM_STATE_VARIABLE, "A_ARG_TYPE", STR2ENUM_SERVICE_CDS, 1},
        {STR2ENUM_STATE_VARIABLE, "A_ARG_Type", STR2ENUM_SERVICE_CDS, 10},
        {STR2ENUM_ACTION, "getmute", STR2ENUM_SERVICE_RCS, -1},
        {STR2ENUM_ACTION, "GETMUTE", STR2ENUM_SERVICE_RCS, -1},
        // Every name begins with the empty text: the service's first row.
        {STR2ENUM_ACTION, "", STR2ENUM_SERVICE_RCS, 0},
        {STR2ENUM_STATE_VARIABLE, "", STR2ENUM_SERVICE_AVT, 0},
        {STR2ENUM_ACTION, "", STR2ENUM_SERVICE_SRS, -1}, // no rows
        // Service bits that are no service, and kinds outside the table.
        {STR2ENUM_ACTION, "Get", 0, -1},
        {STR2ENUM_ACTION, "Get", 3, -1},
        {STR2ENUM_ACTION, "Get", 128, -1},
        {STR2ENUM_ACTION, "Get", -1, -1},
        {8, "Get", STR2ENUM_SERVICE_RCS, -1},
        {-1, "Get", STR2ENUM_SERVICE_RCS, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str2enum_service_get_type(c.kind, c.text, c.service_bit), c.expected)
            << c.kind << " \"" << c.text << "\" " << c.service_bit;
    EXPECT_EQ(str2enum_service_get_type(STR2ENUM_ACTION, nullptr, STR2ENUM_SERVICE_RCS), -1);
}

TEST(Str2Enum, ServiceVariablesAndActions)
{
    EXPECT_STREQ(enum2str_service_get_type(STR2ENUM_ACTION, 9, STR2ENUM_SERVICE_AVT), "Play");
    EXPECT_EQ(enum2str_service_get_type(STR2ENUM_ACTION, 40, STR2ENUM_SERVICE_CM), nullptr);
    EXPECT_EQ(str2enum_service_get_type(STR2ENUM_ACTION, "Get", STR2ENUM_SERVICE_RCS), 2);
    EXPECT_STREQ(enum2str_service_get_type(STR2ENUM_ACTION, 25, STR2ENUM_SERVICE_RCS),
        "SetVerticalKeystone");
    EXPECT_STREQ(
        enum2str_service_get_type(STR2ENUM_ACTION, 36, STR2ENUM_SERVICE_RCS), "SetStateVariables");
    EXPECT_EQ(str2enum_service_get_typer(
                  STR2ENUM_STATE_VARIABLE, "u:TransportState", STR2ENUM_SERVICE_AVT),
        0);
    EXPECT_EQ(
        str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, "Volume", STR2ENUM_SERVICE_RCS), 15);
    EXPECT_EQ(str2enum_service_get_type(
                  STR2ENUM_STATE_VARIABLE, "ContainerUpdateIDs", STR2ENUM_SERVICE_CDS),
        18);
    EXPECT_EQ(str2enum_service_get_type(STR2ENUM_ACTION, "Browse", STR2ENUM_SERVICE_SRS), -1);
    EXPECT_EQ(str2enum_service_get_type(STR2ENUM_ACTION, "Browse", 3), -1);

    struct Count {
        int kind;
        int bit;
        int rows;
    };
    const Count counts[] = {{6, 1, 10}, {6, 2, 30}, {6, 4, 19}, {6, 8, 21}, {6, 16, 0}, {7, 1, 5},
        {7, 2, 21}, {7, 4, 20}, {7, 8, 37}, {7, 16, 0}};
    for (const Count& c : counts) {
        const str2enum_service_table* table = str2enum_get_servicetype_table(c.kind);
        EXPECT_EQ(str2enum_get_servicetype_table_count(c.kind), 7);
        EXPECT_EQ(str2enum_get_service_table_count(table, c.bit, 7), c.rows)
            << c.kind << "/" << c.bit;
    }
    EXPECT_EQ(str2enum_get_table_count(STR2ENUM_CLASS), 36);
    EXPECT_EQ(str2enum_get_servicetype_table(STR2ENUM_CLASS), nullptr);
    EXPECT_EQ(str2enum_get_table(9), nullptr);
}

} // namespace
