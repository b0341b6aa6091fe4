// Constant tables that map the texts of UPnP and DIDL-Lite (device types, roles, object
// classes, protocols, write status, data types, and each service's state variables and
// actions) to small numbers and back.
#ifndef ZJX_DLNA_STR2ENUM_H
#define ZJX_DLNA_STR2ENUM_H

struct str2enum_row {
    int value;
    const char* name;
};

struct str2enum_service_table {
    int service_bit;
    int count;
    const str2enum_row* rows;
};

enum {
    STR2ENUM_DEVICE_TYPE = 0,
    STR2ENUM_ROLE = 1,
    STR2ENUM_CLASS = 2,
    STR2ENUM_PROTOCOL = 3,
    STR2ENUM_WRITE_STATUS = 4,
    STR2ENUM_DATA_TYPE = 5,
    STR2ENUM_STATE_VARIABLE = 6,
    STR2ENUM_ACTION = 7,
};

// Service type bits.
enum {
    STR2ENUM_SERVICE_CM = 1,
    STR2ENUM_SERVICE_AVT = 2,
    STR2ENUM_SERVICE_CDS = 4,
    STR2ENUM_SERVICE_RCS = 8,
    STR2ENUM_SERVICE_SRS = 16,
    STR2ENUM_SERVICE_TVRC = 32,
    STR2ENUM_SERVICE_CTS = 64,
};

const str2enum_row* str2enum_get_table(int kind);
[[nodiscard]] int str2enum_get_table_count(int kind);
const str2enum_service_table* str2enum_get_servicetype_table(int kind);
[[nodiscard]] int str2enum_get_servicetype_table_count(int kind);
const str2enum_row* str2enum_get_service_table(
    const str2enum_service_table* table, int service_bit, int count);
[[nodiscard]] int str2enum_get_service_table_count(
    const str2enum_service_table* table, int service_bit, int count);

const char* enum2str_get_type(int kind, int value);
const char* enum2str_service_get_type(int kind, int value, int service_bit);
[[nodiscard]] int str2enum_get_typer(int kind, const char* text);
[[nodiscard]] int str2enum_get_type(int kind, const char* text);
[[nodiscard]] int str2enum_service_get_typer(int kind, const char* text, int service_bit);
[[nodiscard]] int str2enum_service_get_type(int kind, const char* text, int service_bit);
[[nodiscard]] int str2enum_get_classtype(const char* text);
[[nodiscard]] int str2enum_get_classtype_num(const char* text);

#endif
