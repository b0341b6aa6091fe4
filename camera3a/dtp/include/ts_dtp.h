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
#define DTP_RECORD_MODE_CAP 0xCu
#define DTP_RECORD_MODE_ALL 0xFFu

// Reading position in a record's data. The readers never pass `end`: a read that would leaves
// the position where it is, gives 0 and sets `overrun`, and a lookup whose parser overran the
// record counts as a failed parse.
struct dtp_cursor {
    const uint8_t* pos;
    const uint8_t* end;
    uint32_t overrun;
};

// Readers for the byte order of the most recently loaded file: each returns the value at the
// cursor and advances the cursor by its width.
struct dtp_reader_ops {
    uint32_t (*read32)(dtp_cursor* cursor);
    uint32_t (*read16)(dtp_cursor* cursor);
    uint32_t (*read8)(dtp_cursor* cursor);
};

uint32_t dtp_read_u32_be(dtp_cursor* cursor);
uint32_t dtp_read_u16_be(dtp_cursor* cursor);
uint32_t dtp_read_u32_le(dtp_cursor* cursor);
uint32_t dtp_read_u16_le(dtp_cursor* cursor);
uint32_t dtp_read_u8(dtp_cursor* cursor);
// Skips n bytes (bounded like the readers).
void dtp_skip(dtp_cursor* cursor, uint32_t n);

struct ts_dtp_record {
    ts_dtp_record* next;
    uint32_t algorithm;
    uint32_t id;
    uint32_t mode; // mode mask in the low byte
    uint32_t key1;
    uint32_t key2;
    uint32_t kept[2]; // header words at 12 and 16, kept for their readers
    uint32_t data_size;
    uint32_t loaded;
    uint16_t version;
    uint8_t* data; // owned copy, raw bytes in the file's byte order
};

// One lookup made by a module.
enum ts_init_status : uint32_t {
    TS_INIT_SUCCESS = 1,
    TS_INIT_FAILED = 2,
    TS_INIT_NOT_FOUND = 3,
};
struct ts_init_info {
    ts_init_info* next;
    uint32_t algorithm;
    uint32_t id;
    uint8_t mode;
    uint32_t status; // ts_init_status
};

struct ts_dtp {
    ts_dtp_record* records;
    uint32_t format_version;
    uint32_t word4; // header word A
    uint32_t word12, word16, word20, word24;
    uint32_t record_count;
    uint32_t total_size;
    uint8_t byte_order; // 0 big-endian, 1 little-endian
    uint32_t tuning_version;
    ts_init_info* init_info;
    dtp_reader_ops ops;
    const uint8_t* image_end; // end of the image being loaded; reads never pass it
};

// A module's record parser: (user context, cursor on the record's data, reader operations);
// 0 on success.
typedef int (*dtp_parse_fn)(void* user, dtp_cursor* cursor, const dtp_reader_ops* ops);
// An element reader of a table: (element storage, cursor, reader operations).
typedef int (*dtp_element_fn)(void* element, dtp_cursor* cursor, const dtp_reader_ops* ops);

struct dtp_table {
    uint32_t count;
    uint32_t element_size;
    uint8_t* elements; // count x element_size bytes, owned by the table
    dtp_element_fn element;
};

// Loads the first file of a camera (length: the bytes of the image; nothing beyond is read):
// 0 loaded, 1 refused (no list is left), -1 no memory.
[[nodiscard]] int ts_dtp_create(ts_dtp** out, const void* image, uint32_t length);
// Merges a further file into the list: 0 loaded, 1 refused or failed part way, -1 no list or image.
[[nodiscard]] int ts_upload_dtp_file(ts_dtp* list, const void* image, uint32_t length);
// Merges the record at the cursor (internal to the upload): 0, or 1 when the upload must fail.
[[nodiscard]] int ts_merge_record(
    ts_dtp* list, const uint8_t** cursor, int32_t* remaining, const dtp_reader_ops* ops);
// The data of the first loaded record that matches, or null. Note the order: mode before id.
const uint8_t* ts_find_record(
    ts_dtp* list, uint32_t algorithm, uint8_t mode, uint32_t id, uint32_t key1, uint32_t key2);
// Finds the record and runs the parser on it: the parser's result; -1 when the record is not
// found (status FAILED) or an argument is absent.
[[nodiscard]] int ts_dtp_process(ts_dtp* list, uint32_t algorithm, uint32_t id, uint8_t mode,
    uint32_t key1, uint32_t key2, dtp_parse_fn parse, void* user);
// As ts_dtp_process, but a missing record gives 0 (status NOT FOUND).
[[nodiscard]] int ts_dtp_process_mem_alloc(ts_dtp* list, uint32_t algorithm, uint32_t id,
    uint8_t mode, uint32_t key1, uint32_t key2, dtp_parse_fn parse, void* user);
// Inside a parser: reads a count byte and that many elements through `element`.
[[nodiscard]] int ts_dtp_read_table(ts_dtp* list, dtp_table** table, dtp_cursor* cursor,
    uint32_t element_size, dtp_element_fn element);
[[nodiscard]] int ts_dtp_free_table(dtp_table** table);
uint32_t ts_get_tuning_version(const ts_dtp* list);
[[nodiscard]] int ts_dtp_free(ts_dtp* list);
// Log listings of the records and of the lookups made so far.
[[nodiscard]] int ts_algo_info(const ts_dtp* list);
[[nodiscard]] int ts_algo_init_info(const ts_dtp* list);
[[nodiscard]] int ts_add_init_info(
    ts_dtp* list, uint32_t algorithm, uint8_t mode, uint32_t id, uint32_t status);

// Log words: the algorithm right-aligned in 9 characters, the mode in 7.
void ts_algo_name(uint32_t algorithm, char buffer[10]);
void ts_mode_name(uint32_t mode, char buffer[8]);

#endif
