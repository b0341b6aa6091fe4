// The DTP loader and record list. Loading checks the header, then reads each record and
// merges it by the rule that keeps, for one algorithm, identifier and key pair, every camera
// mode served by exactly one record: the highest version wins, the first loaded on a tie.
#include "ts_dtp.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

// Turns DTP images into one merged record list and answers lookups on it. ts_dtp_create starts the
// list from one image and ts_upload_dtp_file merges in more; both use load_image, which checks the
// header, picks the readers for the byte order and passes the records to ts_dtp_read_record.
// ts_dtp_find and ts_dtp_process select a record through serving_record, and the second also runs
// a parser and logs the request. The list owns its records, their data copies and the log until
// ts_dtp_free.
ZQT_DBG_VARIABLE(fwdtpsrv, "fwdtpsrv", "DTP Server", 0x7);

namespace {

// Like the other readers, it moves the caller's cursor and checks no bounds, so the caller must
// know that enough bytes remain.
uint32_t read32_le(const uint8_t** c)
{
    const uint8_t* p = *c;
    *c += 4;
    return zjx::load_le32(p);
}
uint32_t read16_le(const uint8_t** c)
{
    const uint8_t* p = *c;
    *c += 2;
    return zjx::load_le16(p);
}
uint32_t read32_be(const uint8_t** c)
{
    const uint8_t* p = *c;
    *c += 4;
    return zjx::load_be32(p);
}
uint32_t read16_be(const uint8_t** c)
{
    const uint8_t* p = *c;
    *c += 2;
    return zjx::load_be16(p);
}
uint32_t read8(const uint8_t** c) { return *(*c)++; }

const dtp_reader_ops kLittleEndian = {read32_le, read16_le, read8};
const dtp_reader_ops kBigEndian = {read32_be, read16_be, read8};

void free_record(ts_dtp_record* r)
{
    free(r->data);
    free(r);
}

// Loads one file image into the list; 0, or 1 when the load failed.
int load_image(ts_dtp* list, const uint8_t* image, uint32_t length)
{
    // The first byte names the byte order and is read before the order is known; a one-byte read
    // is the same in either set of readers.
    list->ops = kLittleEndian;
    if (length < DTP_FILE_HEADER_SIZE)
        return 1;
    const uint8_t* c = image;
    uint32_t order = list->ops.read8(&c);
    if (order > 1)
        return 1;
    const dtp_reader_ops& ops = order == 0 ? kBigEndian : kLittleEndian;
    if (memcmp(c, "DTP", 3) != 0)
        return 1;
    c += 3;
    uint32_t word4 = ops.read32(&c);
    uint32_t version = ops.read32(&c);
    if (version != DTP_FORMAT_VERSION) {
        ZQT_ERR(fwdtpsrv_level,
            "%4d:%s: DTPSRV : !!!! DTP FILE IS OUT OF DATE. PLEASE UPDATE VERSION to %d\n",
            int(DTP_FORMAT_VERSION));
        ZQT_ERR(fwdtpsrv_level, "%4d:%s: DTPSRV : DTP FILE IS VERSION %d\n", int(version));
        return 1;
    }
    list->byte_order = uint8_t(order);
    list->ops = ops;
    list->word4 = word4;
    list->format_version = version;
    list->word12 = ops.read32(&c);
    list->word16 = ops.read32(&c);
    list->word20 = ops.read32(&c);
    list->word24 = ops.read32(&c);
    list->tuning_version = ops.read32(&c);
    // Skips bytes 32 to 55; the record count at 56 and the total size at 60 then complete the
    // 64-byte header.
    c += 24;
    list->record_count = ops.read32(&c);
    list->total_size = ops.read32(&c);

    // The signed cast also catches huge sizes: 0x80000040 less 64 is 0x80000000, negative as
    // int32_t, and is refused. A total of exactly 64, a bare header, fails too.
    int32_t remaining = int32_t(list->total_size - DTP_FILE_HEADER_SIZE);
    if (list->total_size <= DTP_FILE_HEADER_SIZE || remaining <= 0)
        return 1;
    list->image_end = image + length;
    int failed = 0;
    for (uint32_t i = 0; i < list->record_count; ++i) {
        // A failed allocation does not end the loop, because the cursor already stands on the next
        // record and the rest can still load. A negative remainder means that a record overran the
        // image or the declared total, so loading stops.
        if (ts_dtp_read_record(list, &c, &remaining, &list->ops) != 0)
            failed = 1;
        if (remaining < 0) {
            failed = 1;
            break;
        }
    }
    list->image_end = nullptr;
    return failed;
}

// The first loaded record of the algorithm, identifier and keys that serves any of the modes.
const ts_dtp_record* serving_record(const ts_dtp* list, uint32_t algorithm, uint32_t mode,
    uint32_t id, uint32_t key1, uint32_t key2)
{
    // The mode argument is a mask and one shared bit is enough: a record with mode 12 answers a
    // lookup for 4, 8 or 255.
    for (const ts_dtp_record* r = list ? list->records : nullptr; r; r = r->next)
        if (r->algorithm == algorithm && r->id == id && r->key1 == key1 && r->key2 == key2
            && (r->mode & mode) && r->loaded)
            return r;
    return nullptr;
}

} // namespace

const char* dtp_algorithm_name(uint32_t algorithm)
{
    static const char* const names[] = {"NONE", "TUNING", "AWB", "AE", "FW", "AF", "SCENE", "GBCE",
        "FACES", "AFFW", "HLLC", "CAF", "FLICKER"};
    return algorithm < sizeof(names) / sizeof(names[0]) ? names[algorithm] : "UNKNOWN";
}

const char* dtp_mode_name(uint32_t mode)
{
    switch (mode) {
    case 2:
        return "PREVIEW";
    case 4:
        return "CAP-HQ";
    case 8:
        return "CAP-HP";
    case 12:
        return "CAP";
    case 255:
        return "ALL";
    default:
        return "UNKNOWN";
    }
}

int ts_dtp_read_record(
    ts_dtp* list, const uint8_t** cursor, int32_t* remaining, const dtp_reader_ops* ops)
{
    if (!list || !cursor || !*cursor || !remaining || !ops)
        return 1;
    const uint8_t* c = *cursor;
    // Never read past the image: a header or data beyond it ends the load.
    if (!list->image_end || list->image_end - c < std::ptrdiff_t(DTP_RECORD_HEADER_SIZE)) {
        *remaining = -1;
        return 1;
    }
    ts_dtp_record r{};
    r.algorithm = ops->read8(&c);
    c += 1;
    r.id = ops->read8(&c);
    r.mode = ops->read8(&c);
    r.key1 = ops->read32(&c);
    r.key2 = ops->read32(&c);
    r.kept[0] = ops->read32(&c);
    r.kept[1] = ops->read32(&c);
    r.version = uint16_t(ops->read16(&c));
    c += 6;
    r.data_size = ops->read32(&c);
    if (uint64_t(r.data_size) > uint64_t(list->image_end - c)) {
        *remaining = -1;
        return 1;
    }
    ZQT_LAYER(fwdtpsrv_level, 0, "%4d:%s: DTPSRV : ALG %10s :: MODE %8s \n",
        dtp_algorithm_name(r.algorithm), dtp_mode_name(r.mode));

    // Moves past the record whether it was kept, dropped or failed to allocate, so the next read
    // starts at the following header. A record with 100 data bytes takes 132 from the remainder.
    auto consume = [&]() {
        *cursor = c + r.data_size;
        *remaining = int32_t(int64_t(*remaining) - DTP_RECORD_HEADER_SIZE - int64_t(r.data_size));
    };

    ts_dtp_record** link = &list->records;
    // For example, with version 3 serving mode 0x0E, a version 5 record for mode 0x04 leaves the
    // old one with 0x0A and is appended for 0x04. With mode 0x0E it would replace the old one
    // entirely.
    while (ts_dtp_record* n = *link) {
        bool takes_part = n->algorithm == r.algorithm && n->id == r.id && n->key1 == r.key1
            && n->key2 == r.key2 && (n->mode & r.mode) != 0;
        if (!takes_part) {
            link = &n->next;
            continue;
        }
        if (n->version >= r.version) { // an equal or newer record already serves these modes
            consume();
            return *remaining < 0 ? 1 : 0;
        }
        if (n->mode == r.mode) {
            *link = n->next;
            free_record(n);
            // link stays where it is, since it already holds the removed record's successor.
            continue;
        }
        n->mode &= ~r.mode;
        link = &n->next;
    }

    if (r.data_size > 0) {
        ts_dtp_record* kept = static_cast<ts_dtp_record*>(calloc(1, sizeof(ts_dtp_record)));
        uint8_t* data = kept ? static_cast<uint8_t*>(malloc(r.data_size)) : nullptr;
        if (!kept || !data) {
            free(kept);
            consume();
            return 1;
        }
        *kept = r;
        memcpy(data, c, r.data_size);
        kept->data = data;
        kept->loaded = 1;
        kept->next = nullptr;
        *link = kept; // `link` is the tail link after the walk
    }
    consume();
    return *remaining < 0 ? 1 : 0;
}

// A failed load discards the whole list, including records read before the bad one, and leaves
// *out null. Returns -1 without an out pointer or memory, 1 for a null or refused image.
int ts_dtp_create(ts_dtp** out, const void* image, uint32_t length)
{
    if (!out)
        return -1;
    *out = nullptr;
    ts_dtp* list = static_cast<ts_dtp*>(calloc(1, sizeof(ts_dtp)));
    if (!list)
        return -1;
    if (!image || load_image(list, static_cast<const uint8_t*>(image), length) != 0) {
        ts_dtp_free(list);
        return 1;
    }
    *out = list;
    return 0;
}

// Unlike ts_dtp_create, a failure leaves the records merged so far in the list. Once the header is
// accepted, the list's header fields describe this image, not the merged whole.
int ts_upload_dtp_file(ts_dtp* list, const void* image, uint32_t length)
{
    if (!list || !image)
        return -1;
    return load_image(list, static_cast<const uint8_t*>(image), length);
}

// The pointer refers to the list's own copy and lasts until a later load replaces that record or
// the list is freed. Mode comes before id here but after it in ts_dtp_process, and the compiler
// cannot catch a swap.
const uint8_t* ts_dtp_find(
    ts_dtp* list, uint32_t algorithm, uint32_t mode, uint32_t id, uint32_t key1, uint32_t key2)
{
    const ts_dtp_record* r = serving_record(list, algorithm, mode, id, key1, key2);
    return r ? r->data : nullptr;
}

int ts_dtp_process(ts_dtp* list, uint32_t algorithm, uint32_t id, uint32_t mode, uint32_t key1,
    uint32_t key2, ts_dtp_parser parser, void* parser_data)
{
    if (!list || !parser || !parser_data)
        return -1;
    const ts_dtp_record* found = serving_record(list, algorithm, mode, id, key1, key2);
    int result = -1;
    if (!found) {
        ZQT_WARN(fwdtpsrv_level,
            "%4d:%s: DTPSRV : algorithm %s dtp not found in file, default dtp settings were "
            "loaded\n",
            dtp_algorithm_name(algorithm));
    } else {
        result = parser(parser_data, found->data, found->data_size, &list->ops);
        if (result == 0)
            ZQT_MSG(fwdtpsrv_level, "%4d:%s: DTPSRV : algorithm %s dtp initialization success\n",
                dtp_algorithm_name(algorithm));
        else
            ZQT_ERR(fwdtpsrv_level, "%4d:%s: DTPSRV : algorithm %s dtp initialization failed\n",
                dtp_algorithm_name(algorithm));
    }
    // Without memory the log entry is dropped and the parser's result still stands. Appending at
    // the tail keeps call order, and a repeated lookup gets its own entry.
    ts_dtp_request* entry = static_cast<ts_dtp_request*>(calloc(1, sizeof(ts_dtp_request)));
    if (entry) {
        *entry = ts_dtp_request{nullptr, algorithm, id, mode, key1, key2, result == 0 ? 1u : 2u};
        ts_dtp_request** tail = &list->requests;
        while (*tail)
            tail = &(*tail)->next;
        *tail = entry;
    }
    return result;
}

uint32_t ts_get_tuning_version(const ts_dtp* list) { return list ? list->tuning_version : 0xFFFF; }

int ts_dtp_free(ts_dtp* list)
{
    if (!list)
        return -1;
    for (ts_dtp_record* r = list->records; r;) {
        ts_dtp_record* next = r->next;
        free_record(r);
        r = next;
    }
    for (ts_dtp_request* q = list->requests; q;) {
        ts_dtp_request* next = q->next;
        free(q);
        q = next;
    }
    free(list);
    return 0;
}
