// The DTP loader and record list. Loading checks the header, then reads each record and
// merges it by the rule that keeps, for one algorithm, identifier and key pair, every camera
// mode served by exactly one record: the highest version wins, the first loaded on a tie.
#include "ts_dtp.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwdtpsrv, "fwdtpsrv", "DTP Server", 0x7);

namespace {

bool take(dtp_cursor* c, uint32_t n, const uint8_t** at)
{
    if (!c || !c->pos || c->overrun || uint64_t(c->end - c->pos) < n) {
        if (c)
            c->overrun = 1;
        return false;
    }
    *at = c->pos;
    c->pos += n;
    return true;
}

const dtp_reader_ops kLittleEndian = {dtp_read_u32_le, dtp_read_u16_le, dtp_read_u8};
const dtp_reader_ops kBigEndian = {dtp_read_u32_be, dtp_read_u16_be, dtp_read_u8};

void free_record(ts_dtp_record* r)
{
    free(r->data);
    free(r);
}

// Loads one file image into the list; 0, or 1 when the load failed.
int load_image(ts_dtp* list, const uint8_t* image, uint32_t length)
{
    if (length < DTP_FILE_HEADER_SIZE)
        return 1;
    dtp_cursor c{image, image + length, 0};
    uint32_t order = dtp_read_u8(&c);
    list->byte_order = uint8_t(order);
    if (order > 1)
        return 1;
    const dtp_reader_ops& ops = order == 0 ? kBigEndian : kLittleEndian;
    list->ops = ops;
    for (char letter : {'D', 'T', 'P'})
        if (dtp_read_u8(&c) != uint32_t(letter))
            return 1;
    list->word4 = ops.read32(&c);
    list->format_version = ops.read32(&c);
    if (list->format_version != DTP_FORMAT_VERSION) {
        ZQT_ERR(fwdtpsrv_level,
            "%4d:%s: DTPSRV : !!!! DTP FILE IS OUT OF DATE. PLEASE UPDATE VERSION to %d\n",
            int(DTP_FORMAT_VERSION));
        ZQT_ERR(
            fwdtpsrv_level, "%4d:%s: DTPSRV : DTP FILE IS VERSION %d\n", int(list->format_version));
        return 1;
    }
    list->word12 = ops.read32(&c);
    list->word16 = ops.read32(&c);
    list->word20 = ops.read32(&c);
    list->word24 = ops.read32(&c);
    list->tuning_version = ops.read32(&c);
    dtp_skip(&c, 24);
    list->record_count = ops.read32(&c);
    list->total_size = ops.read32(&c);

    int64_t remaining = int64_t(list->total_size) - DTP_FILE_HEADER_SIZE;
    if (remaining <= 0 || remaining > INT32_MAX)
        return 1;
    int32_t left = int32_t(remaining);
    list->image_end = image + length;
    const uint8_t* at = c.pos;
    int failed = 0;
    for (uint32_t i = 0; i < list->record_count; ++i) {
        if (ts_merge_record(list, &at, &left, &list->ops) != 0 || left < 0) {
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
    for (const ts_dtp_record* r = list ? list->records : nullptr; r; r = r->next)
        if (r->algorithm == algorithm && r->id == id && r->key1 == key1 && r->key2 == key2
            && (r->mode & mode) && r->loaded)
            return r;
    return nullptr;
}

int lookup(ts_dtp* list, uint32_t algorithm, uint32_t id, uint8_t mode, uint32_t key1,
    uint32_t key2, dtp_parse_fn parse, void* user, bool missing_is_ok)
{
    if (!list || !parse || !user)
        return -1;
    char name[10];
    ts_algo_name(algorithm, name);
    const ts_dtp_record* found = serving_record(list, algorithm, mode, id, key1, key2);
    int result;
    uint32_t status;
    if (!found) {
        ZQT_LAYER(fwdtpsrv_level, 0,
            "%4d:%s: DTPSRV : algorithm %s dtp not found in file, default dtp settings were "
            "loaded\n",
            name);
        result = missing_is_ok ? 0 : -1;
        status = missing_is_ok ? TS_INIT_NOT_FOUND : TS_INIT_FAILED;
    } else {
        dtp_cursor cursor{found->data, found->data + found->data_size, 0};
        result = parse(user, &cursor, &list->ops);
        if (result == 0 && cursor.overrun) {
            // The parser wanted more than the record holds: the record is refused.
            ZQT_ERR(fwdtpsrv_level,
                "%4d:%s: DTPSRV : algorithm %s dtp record of %u bytes is too short\n", name,
                found->data_size);
            result = 1;
        }
        status = result == 0 ? TS_INIT_SUCCESS : TS_INIT_FAILED;
        if (result == 0)
            ZQT_LAYER(fwdtpsrv_level, 0,
                "%4d:%s: DTPSRV : algorithm %s dtp initialization success\n", name);
        else
            ZQT_LAYER(fwdtpsrv_level, 0,
                "%4d:%s: DTPSRV : algorithm %s dtp initialization failed\n", name);
    }
    (void)ts_add_init_info(list, algorithm, mode, id, status);
    return result;
}

} // namespace

uint32_t dtp_read_u32_le(dtp_cursor* c)
{
    const uint8_t* p = nullptr;
    return take(c, 4, &p) ? zjx::load_le32(p) : 0;
}
uint32_t dtp_read_u16_le(dtp_cursor* c)
{
    const uint8_t* p = nullptr;
    return take(c, 2, &p) ? zjx::load_le16(p) : 0;
}
uint32_t dtp_read_u32_be(dtp_cursor* c)
{
    const uint8_t* p = nullptr;
    return take(c, 4, &p) ? zjx::load_be32(p) : 0;
}
uint32_t dtp_read_u16_be(dtp_cursor* c)
{
    const uint8_t* p = nullptr;
    return take(c, 2, &p) ? zjx::load_be16(p) : 0;
}
uint32_t dtp_read_u8(dtp_cursor* c)
{
    const uint8_t* p = nullptr;
    return take(c, 1, &p) ? *p : 0;
}
void dtp_skip(dtp_cursor* c, uint32_t n)
{
    const uint8_t* p = nullptr;
    (void)take(c, n, &p);
}

void ts_algo_name(uint32_t algorithm, char buffer[10])
{
    static const char* const names[] = {"NONE", "TUNING", "AWB", "AE", "FW", "AF", "SCENE", "GBCE",
        "FACES", "AFFW", "HLLC", "CAF", "FLICKER"};
    snprintf(buffer, 10, "%9s",
        algorithm < sizeof(names) / sizeof(names[0]) ? names[algorithm] : "UNKNOWN");
}

void ts_mode_name(uint32_t mode, char buffer[8])
{
    const char* word;
    switch (mode) {
    case 0:
        word = "";
        break;
    case 2:
        word = "PREVIEW";
        break;
    case 4:
        word = "CAP-HQ";
        break;
    case 8:
        word = "CAP-HP";
        break;
    case 12:
        word = "CAP";
        break;
    case 255:
        word = "ALL";
        break;
    default:
        word = "UNKNOWN";
    }
    snprintf(buffer, 8, "%7s", word);
}

int ts_merge_record(
    ts_dtp* list, const uint8_t** cursor, int32_t* remaining, const dtp_reader_ops* ops)
{
    if (!list || !cursor || !*cursor || !remaining || !ops || !list->image_end)
        return 1;
    dtp_cursor c{*cursor, list->image_end, 0};
    ts_dtp_record r{};
    r.algorithm = ops->read8(&c);
    dtp_skip(&c, 1);
    r.id = ops->read8(&c);
    r.mode = ops->read8(&c);
    r.key1 = ops->read32(&c);
    r.key2 = ops->read32(&c);
    r.kept[0] = ops->read32(&c);
    r.kept[1] = ops->read32(&c);
    r.version = uint16_t(ops->read16(&c));
    dtp_skip(&c, 6);
    r.data_size = ops->read32(&c);
    if (c.overrun) // the header itself lies beyond the image
        return 1;

    auto consume = [&]() {
        *cursor = c.pos + r.data_size;
        *remaining = int32_t(int64_t(*remaining) - DTP_RECORD_HEADER_SIZE - int64_t(r.data_size));
    };
    // A record that does not fit the file's declared size, or the image, fails the upload.
    bool fits = int64_t(DTP_RECORD_HEADER_SIZE) + int64_t(r.data_size) <= int64_t(*remaining)
        && uint64_t(r.data_size) <= uint64_t(list->image_end - c.pos);

    ts_dtp_record** replace = nullptr;
    for (ts_dtp_record** link = &list->records; *link; link = &(*link)->next) {
        ts_dtp_record* n = *link;
        if (n->algorithm != r.algorithm || n->id != r.id || n->key1 != r.key1 || n->key2 != r.key2
            || (n->mode & r.mode) == 0)
            continue;
        if (n->version >= r.version) { // an equal or newer record already serves these modes
            if (!fits)
                return 1;
            consume();
            return 0;
        }
        if (n->mode == r.mode)
            replace = link;
        else
            n->mode &= ~r.mode;
    }
    if (!fits)
        return 1;
    if (r.data_size > 0) {
        ts_dtp_record* kept = static_cast<ts_dtp_record*>(calloc(1, sizeof(ts_dtp_record)));
        uint8_t* data = kept ? static_cast<uint8_t*>(malloc(r.data_size)) : nullptr;
        if (!kept || !data) {
            free(kept);
            return 1;
        }
        *kept = r;
        memcpy(data, c.pos, r.data_size);
        kept->data = data;
        kept->loaded = 1;
        if (replace) {
            ts_dtp_record* old = *replace;
            kept->next = old->next;
            *replace = kept;
            free_record(old);
        } else {
            ts_dtp_record** tail = &list->records;
            while (*tail)
                tail = &(*tail)->next;
            kept->next = nullptr;
            *tail = kept;
        }
    }
    consume();
    return 0;
}

int ts_dtp_create(ts_dtp** out, const void* image, uint32_t length)
{
    if (!out)
        return -1;
    *out = nullptr;
    ts_dtp* list = static_cast<ts_dtp*>(calloc(1, sizeof(ts_dtp)));
    if (!list)
        return -1;
    if (!image || load_image(list, static_cast<const uint8_t*>(image), length) != 0) {
        (void)ts_dtp_free(list);
        return 1;
    }
    *out = list;
    return 0;
}

int ts_upload_dtp_file(ts_dtp* list, const void* image, uint32_t length)
{
    if (!list || !image)
        return -1;
    return load_image(list, static_cast<const uint8_t*>(image), length);
}

const uint8_t* ts_find_record(
    ts_dtp* list, uint32_t algorithm, uint8_t mode, uint32_t id, uint32_t key1, uint32_t key2)
{
    const ts_dtp_record* r = serving_record(list, algorithm, mode, id, key1, key2);
    return r ? r->data : nullptr;
}

int ts_dtp_process(ts_dtp* list, uint32_t algorithm, uint32_t id, uint8_t mode, uint32_t key1,
    uint32_t key2, dtp_parse_fn parse, void* user)
{
    return lookup(list, algorithm, id, mode, key1, key2, parse, user, false);
}

int ts_dtp_process_mem_alloc(ts_dtp* list, uint32_t algorithm, uint32_t id, uint8_t mode,
    uint32_t key1, uint32_t key2, dtp_parse_fn parse, void* user)
{
    return lookup(list, algorithm, id, mode, key1, key2, parse, user, true);
}

int ts_add_init_info(ts_dtp* list, uint32_t algorithm, uint8_t mode, uint32_t id, uint32_t status)
{
    if (!list)
        return -1;
    ts_init_info* entry = static_cast<ts_init_info*>(calloc(1, sizeof(ts_init_info)));
    if (!entry)
        return -1;
    *entry = ts_init_info{nullptr, algorithm, id, mode, status};
    ts_init_info** tail = &list->init_info;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    return 0;
}

int ts_dtp_read_table(ts_dtp* list, dtp_table** table, dtp_cursor* cursor, uint32_t element_size,
    dtp_element_fn element)
{
    if (!list || !table || !cursor || !element)
        return -1;
    *table = nullptr;
    dtp_table* t = static_cast<dtp_table*>(calloc(1, sizeof(dtp_table)));
    if (!t)
        return -1;
    t->count = list->ops.read8(cursor);
    t->element_size = element_size;
    t->element = element;
    uint64_t bytes = uint64_t(t->count) * element_size;
    t->elements = bytes ? static_cast<uint8_t*>(calloc(1, size_t(bytes))) : nullptr;
    if (!t->elements) {
        free(t);
        return -1;
    }
    for (uint32_t i = 0; i < t->count; ++i)
        (void)element(t->elements + size_t(i) * element_size, cursor, &list->ops);
    *table = t;
    return 0;
}

int ts_dtp_free_table(dtp_table** table)
{
    if (table && *table) {
        free((*table)->elements);
        free(*table);
        *table = nullptr;
    }
    return 0;
}

// reach-kept: tuning-record query; nothing in the deliverables calls it
uint32_t ts_get_tuning_version(const ts_dtp* list) { return list ? list->tuning_version : 0xFFFF; }

// reach-kept: tuning-record query; nothing in the deliverables calls it
int ts_algo_info(const ts_dtp* list)
{
    if (!list || !list->records)
        return -1;
    for (const ts_dtp_record* r = list->records; r; r = r->next) {
        char alg[10], mode[8];
        ts_algo_name(r->algorithm, alg);
        ts_mode_name(r->mode, mode);
        ZQT_ERR(fwdtpsrv_level, "%4d:%s: DTPSRV : ALG %10s :: MODE %8s \n", alg, mode);
    }
    return 0;
}

int ts_algo_init_info(const ts_dtp* list)
{
    if (!list || !list->init_info)
        return -1;
    for (const ts_init_info* e = list->init_info; e; e = e->next) {
        char alg[10], mode[8];
        ts_algo_name(e->algorithm, alg);
        ts_mode_name(e->mode, mode);
        const char* status = e->status == TS_INIT_SUCCESS ? "  SUCCESS"
            : e->status == TS_INIT_FAILED                 ? "   FAILED"
            : e->status == TS_INIT_NOT_FOUND              ? "NOT FOUND"
                                                          : "  UNKNOWN";
        ZQT_LAYER(
            fwdtpsrv_level, 1, "%4d:%s: DTPSRV : ALG %10s :: MODE %8s :: %s\n", alg, mode, status);
    }
    return 0;
}

int ts_dtp_free(ts_dtp* list)
{
    if (!list)
        return -1;
    for (ts_dtp_record* r = list->records; r;) {
        ts_dtp_record* next = r->next;
        free_record(r);
        r = next;
    }
    for (ts_init_info* q = list->init_info; q;) {
        ts_init_info* next = q->next;
        free(q);
        q = next;
    }
    free(list);
    return 0;
}
