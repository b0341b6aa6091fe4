// DTP tuning data: the file format that every 3A algorithm's tuning comes in, the checks
// made when a file is loaded, and the record list into which all files of the fitted camera
// are merged. Algorithms look their record up by algorithm, identifier, camera mode and keys.
#ifndef CAMERA3A_TS_DTP_H
#define CAMERA3A_TS_DTP_H

#include <cstdint>

#define DTP_FORMAT_VERSION 20401u
#define DTP_FILE_HEADER_SIZE 64u
#define DTP_RECORD_HEADER_SIZE 32u

// Algorithm codes of a record.
enum dtp_algorithm : uint32_t {
    DTP_ALG_NONE = 0,
    DTP_ALG_TUNING = 1,
    DTP_ALG_AWB = 2,
    DTP_ALG_AE = 3,
    DTP_ALG_FW = 4,
    DTP_ALG_AF = 5,
    DTP_ALG_SCENE = 6,
    DTP_ALG_GBCE = 7,
    DTP_ALG_FACES = 8,
    DTP_ALG_AFFW = 9,
    DTP_ALG_HLLC = 10,
    DTP_ALG_CAF = 11,
    DTP_ALG_FLICKER = 12,
};

// Camera-mode mask bits.
#define DTP_RECORD_MODE_NONE 0x0u
#define DTP_RECORD_MODE_PREVIEW 0x2u
#define DTP_RECORD_MODE_CAP_HQ 0x4u
#define DTP_RECORD_MODE_CAP_HP 0x8u
#define DTP_RECORD_MODE_ALL 0xFFu

// Readers for the byte order of the most recently loaded file: each returns the value at
// the cursor and advances the cursor by its width.
struct dtp_reader_ops {
    uint32_t (*read32)(const uint8_t** cursor);
    uint32_t (*read16)(const uint8_t** cursor);
    uint32_t (*read8)(const uint8_t** cursor);
};

struct ts_dtp_record {
    ts_dtp_record* next;
    uint32_t algorithm;
    uint32_t id;
    uint32_t mode; // mode mask in the low byte
    uint32_t key1;
    uint32_t key2;
    uint32_t kept[2]; // header words at 12 and 16, kept for their readers
    uint32_t data_size;
    uint8_t loaded;
    uint16_t version;
    uint8_t* data; // owned copy, raw bytes in the file's byte order
};

// One lookup made by an algorithm: 1 parsed, 2 failed or missing.
struct ts_dtp_request {
    ts_dtp_request* next;
    uint32_t algorithm, id, mode, key1, key2;
    uint32_t status;
};

struct ts_dtp {
    ts_dtp_record* records;
    uint32_t word4;
    uint32_t format_version;
    uint32_t word12, word16, word20, word24;
    uint32_t tuning_version;
    uint32_t record_count;
    uint32_t total_size;
    uint8_t byte_order; // 0 big-endian, 1 little-endian
    dtp_reader_ops ops;
    ts_dtp_request* requests;
    const uint8_t* image_end; // end of the image being loaded; reads never pass it
};

// A record parser: (parser data, cursor at the record's data, data size, reader operations).
typedef int (*ts_dtp_parser)(
    void* data, const uint8_t* cursor, uint32_t size, const dtp_reader_ops* ops);

int ts_dtp_create(ts_dtp** out, const void* image, uint32_t length);
int ts_upload_dtp_file(ts_dtp* list, const void* image, uint32_t length);
int ts_dtp_read_record(
    ts_dtp* list, const uint8_t** cursor, int32_t* remaining, const dtp_reader_ops* ops);
const uint8_t* ts_dtp_find(
    ts_dtp* list, uint32_t algorithm, uint32_t mode, uint32_t id, uint32_t key1, uint32_t key2);
int ts_dtp_process(ts_dtp* list, uint32_t algorithm, uint32_t id, uint32_t mode, uint32_t key1,
    uint32_t key2, ts_dtp_parser parser, void* parser_data);
uint32_t ts_get_tuning_version(const ts_dtp* list);
int ts_dtp_free(ts_dtp* list);

// Names used in the loader's logs.
const char* dtp_algorithm_name(uint32_t algorithm);
const char* dtp_mode_name(uint32_t mode);

#endif
