// Tuning records: each camera mode's tables (gamma, defect correction, black adjustment, noise
// filter, CFA, lens shading, colour matrices, desaturation, DC subtraction, YC limits,
// auxiliary per-gain rows) and the lens-shading grid and sensor profile read from the DTP
// records of the tuning algorithm. Every read is bounded by the record's data; a record whose
// counts the data do not hold, or whose rows name tables it does not carry, is refused.
#include <cstdlib>
#include <cstring>

#include "fw_tuning.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

// Turns the records of one camera mode into heap tables hung on a tuning_table_set.
// fw_tun_dtp_parser runs the readers one after another through fetch, which hands ts_dtp a parse
// function and the address of the set's pointer. A reader builds its table on the side and writes
// it to the slot only after its last check, so a refused record leaves the slot as it was and
// frees what was built. The per-gain rows take their own path through tun_parse_aux, because two
// record layouts share one slot. Tables belong to the set from then on and are released by
// tuning_table_set_free.
ZQT_DBG_VARIABLE(fwtundtp, "fwtundtp", "Tunning DTP parser", 0x7);

namespace {

// Returns zeroed storage, or null for a count of zero as well as for one above 16777216. Readers
// that treat null as failure therefore refuse an empty list without a check of their own.
template <typename T> T* alloc_array(uint64_t count)
{
    if (count == 0 || count > 0x1000000)
        return nullptr;
    return static_cast<T*>(calloc(size_t(count), sizeof(T)));
}

// The zero fill matters: nested pointers start null, so the free functions can run on a half-built
// table.
template <typename T> T* alloc_one() { return static_cast<T*>(calloc(1, sizeof(T))); }

// Checks only the three read operations that the parsers here call. The slot arrives as void*, so
// the compiler cannot check that it is the address of a pointer to the table type the parser
// stores.
bool usable(const void* slot, const dtp_cursor* c, const dtp_reader_ops* ops)
{
    return slot && c && ops && ops->read8 && ops->read16 && ops->read32;
}

// The mode is narrowed to eight bits to serve as a record key; the camera modes listed for
// tuning_input (2, 4, 8 and 12) fit. The parse function and the slot must belong together, since
// both pass through untyped.
int fetch(ts_dtp* list, uint32_t mode, uint32_t kind, dtp_parse_fn parse, void* slot)
{
    return ts_dtp_process_mem_alloc(list, DTP_ALG_TUNING, 1, uint8_t(mode), 0, kind, parse, slot);
}

// Takes a null or partly built table, as the reader calls it when only one of the two arrays could
// be allocated.
void free_nsf(tun_nsf* t)
{
    if (t) {
        free(t->rows);
        free(t->tables);
        free(t);
    }
}

void free_cfa(tun_cfa* t)
{
    if (t) {
        free(t->rows);
        free(t->tables);
        free(t);
    }
}

// Writes the given number of 16-bit values into one row. It does not look at the overrun flag;
// parse_aux_table does that once after the whole table.
int read_row16(void* element, dtp_cursor* c, const dtp_reader_ops* ops, int values)
{
    auto* v = static_cast<uint16_t*>(element);
    for (int i = 0; i < values; ++i)
        v[i] = uint16_t(ops->read16(c));
    return 0;
}

int read_aux1_row(void* element, dtp_cursor* c, const dtp_reader_ops* ops)
{
    // Five values make 10 bytes, which must equal the row size that tun_parse_aux sets for this
    // layout.
    return read_row16(element, c, ops, 5);
}

int read_aux2_row(void* element, dtp_cursor* c, const dtp_reader_ops* ops)
{
    // Twenty values make 40 bytes, again tied to the row size chosen in tun_parse_aux.
    return read_row16(element, c, ops, 20);
}

// Carries the state of an auxiliary read through the single user pointer of ts_dtp_process: which
// list to read from, the row layout to use, and the table that comes back.
struct AuxRead {
    ts_dtp* list;
    dtp_table* table;
    uint32_t row_size;
    dtp_element_fn element;
};

// Reads the whole table through ts_dtp_read_table, which gets the row callback chosen by
// tun_parse_aux. A table read past the end of the record is released here, so the caller sees
// either a complete table or a failure.
int parse_aux_table(void* user, dtp_cursor* c, const dtp_reader_ops*)
{
    auto* a = static_cast<AuxRead*>(user);
    if (ts_dtp_read_table(a->list, &a->table, c, a->row_size, a->element) != 0)
        return -1;
    if (c->overrun) {
        (void)ts_dtp_free_table(&a->table);
        return -1;
    }
    return 0;
}

} // namespace

// The record has no count: it is exactly the 1024 bytes of the table, and a shorter one is refused
// by the overrun check.
int tun_parse_gamma(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* g = alloc_one<tun_gamma>();
    if (!g)
        return -1;
    for (uint8_t& b : g->table)
        b = uint8_t(ops->read8(c));
    if (c->overrun) {
        free(g);
        return -1;
    }
    *static_cast<tun_gamma**>(slot) = g;
    return 0;
}

// The first byte counts the rows, each a pair of signed 16-bit values, so 4 rows take 1 + 4 x 4 =
// 17 bytes.
int tun_parse_dpc(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    uint32_t n = ops->read8(c);
    auto* d = alloc_one<tun_dpc>();
    int16_t(*rows)[2] = n ? static_cast<int16_t(*)[2]>(calloc(n, sizeof(int16_t[2]))) : nullptr;
    // One test covers an empty record and both allocations; free accepts whichever pointer is
    // null.
    if (!d || !rows) {
        free(d);
        free(rows);
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        rows[i][0] = int16_t(ops->read16(c));
        rows[i][1] = int16_t(ops->read16(c));
    }
    if (c->overrun) {
        free(d);
        free(rows);
        return -1;
    }
    d->count = n;
    d->rows = rows;
    *static_cast<tun_dpc**>(slot) = d;
    return 0;
}

int tun_parse_blkadj(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* b = alloc_one<tun_blkadj>();
    if (!b)
        return -1;
    // The bytes are signed adjustments, so 0xFE is stored as -2.
    b->red = int8_t(ops->read8(c));
    b->green = int8_t(ops->read8(c));
    b->blue = int8_t(ops->read8(c));
    if (c->overrun) {
        free(b);
        return -1;
    }
    *static_cast<tun_blkadj**>(slot) = b;
    return 0;
}

// Layout: table count, row count, the row pairs, then the tables of 64 values. A record with no
// rows or no tables is refused, so a stored filter has at least one of each.
int tun_parse_nsf(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    uint32_t tables = ops->read8(c);
    uint32_t rows = ops->read8(c);
    auto* t = alloc_one<tun_nsf>();
    if (!t)
        return -1;
    t->rows = rows ? static_cast<uint8_t(*)[2]>(calloc(rows, 2)) : nullptr;
    t->tables
        = tables ? static_cast<uint16_t(*)[64]>(calloc(tables, sizeof(uint16_t[64]))) : nullptr;
    if (!t->rows || !t->tables) {
        free_nsf(t);
        return -1;
    }
    t->table_count = tables;
    t->row_count = rows;
    for (uint32_t i = 0; i < rows; ++i) {
        t->rows[i][0] = uint8_t(ops->read8(c));
        t->rows[i][1] = uint8_t(ops->read8(c));
        // Table numbers start at 1 and 0 means off, so the count itself is a valid number: with 3
        // tables, 0 to 3 pass and 4 is refused. Code that indexes the tables must subtract 1.
        if (t->rows[i][0] > tables) { // a table the record does not hold
            ZQT_ERR(fwtundtp_level, "%4d:%s: FWTUN-DTP-PARSER :: NSF row %u names table %u of %u\n",
                unsigned(i), unsigned(t->rows[i][0]), unsigned(tables));
            free_nsf(t);
            return -1;
        }
    }
    for (uint32_t k = 0; k < tables; ++k)
        for (uint16_t& v : t->tables[k])
            v = uint16_t(ops->read16(c));
    if (c->overrun) {
        free_nsf(t);
        return -1;
    }
    *static_cast<tun_nsf**>(slot) = t;
    return 0;
}

// Laid out like the noise filter record, but with three bytes a row and tables of 576 bytes.
int tun_parse_cfa(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    uint32_t tables = ops->read8(c);
    uint32_t rows = ops->read8(c);
    auto* t = alloc_one<tun_cfa>();
    if (!t)
        return -1;
    t->rows = alloc_array<uint8_t>(uint64_t(rows) * 3);
    t->tables = tables ? static_cast<uint8_t(*)[576]>(calloc(tables, 576)) : nullptr;
    if (!t->rows || !t->tables) {
        free_cfa(t);
        return -1;
    }
    t->table_count = tables;
    t->row_count = rows;
    for (uint32_t i = 0; i < rows * 3; ++i)
        t->rows[i] = uint8_t(ops->read8(c));
    for (uint32_t i = 0; i < rows; ++i) {
        // Here table numbers start at 0, so the test is >= where the noise filter has >: with 3
        // tables, 0 to 2 pass and 3 is refused. Only the first byte of a row is a table number;
        // the thresholds are stored unchecked.
        if (t->rows[3 * i] >= tables) {
            ZQT_ERR(fwtundtp_level, "%4d:%s: FWTUN-DTP-PARSER :: CFA row %u names table %u of %u\n",
                unsigned(i), unsigned(t->rows[3 * i]), unsigned(tables));
            free_cfa(t);
            return -1;
        }
    }
    for (uint32_t k = 0; k < tables; ++k)
        for (uint8_t& b : t->tables[k])
            b = uint8_t(ops->read8(c));
    if (c->overrun) {
        free_cfa(t);
        return -1;
    }
    *static_cast<tun_cfa**>(slot) = t;
    return 0;
}

// Frees the gain table of each entry before the entry array that points to them. Null is accepted,
// and so are entries whose table was never read.
void tun_lsc_list_free(tun_lsc_list* list)
{
    if (!list)
        return;
    for (uint32_t i = 0; i < list->count && list->entries; ++i)
        free(list->entries[i].config.table);
    free(list->entries);
    free(list);
}

// Each entry is a fixed header followed at once by its gain table, so entries have to be read
// strictly in order: the size of one table decides where the next entry starts.
int tun_parse_lsc(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    uint32_t n = ops->read8(c);
    auto* l = alloc_one<tun_lsc_list>();
    if (!l)
        return -1;
    l->entries = alloc_array<tun_lsc_entry>(n);
    if (!l->entries) {
        free(l);
        return -1;
    }
    // Set before any entry is read, so that a failure midway frees the tables already copied; the
    // remaining entries are still zero and free as null.
    l->count = n;
    for (uint32_t i = 0; i < n; ++i) {
        tun_lsc_entry& e = l->entries[i];
        e.color_temp = uint16_t(ops->read16(c));
        e.ei_low = uint16_t(ops->read16(c));
        e.ei_high = uint16_t(ops->read16(c));
        tun_lsc_config& k = e.config;
        // The record stores n before m and x before y, the reverse of the struct, so the fields
        // must be read one at a time in this order.
        k.gain_mode_n = uint8_t(ops->read8(c));
        k.gain_mode_m = uint8_t(ops->read8(c));
        k.gain_format = uint8_t(ops->read8(c));
        k.initial_x = uint8_t(ops->read8(c));
        k.initial_y = uint8_t(ops->read8(c));
        k.offset = uint16_t(ops->read16(c));
        k.size = ops->read32(c);
        k.width = uint16_t(ops->read16(c));
        k.height = uint16_t(ops->read16(c));
        // Update and enable are not part of the record; every entry read from one is marked for
        // use.
        k.update = 1;
        k.enable = 1;
        // The table must lie in the record: its size is bounded by the data left.
        if (c->overrun || k.size > uint32_t(c->end - c->pos)) {
            tun_lsc_list_free(l);
            return -1;
        }
        // A size of zero is accepted and leaves the table pointer null, so users of an entry must
        // check its size or pointer.
        if (k.size) {
            k.table = static_cast<uint8_t*>(malloc(k.size));
            if (!k.table) {
                tun_lsc_list_free(l);
                return -1;
            }
            memcpy(k.table, c->pos, k.size);
            // The copy above bypasses the read operations and does not move the cursor; without
            // this skip the next entry would be read from the table bytes.
            dtp_skip(c, k.size);
        }
        // Keeps the largest size over the list, so one buffer of max_size bytes can hold the table
        // of whichever entry is picked.
        if (k.size > l->max_size)
            l->max_size = k.size;
    }
    *static_cast<tun_lsc_list**>(slot) = l;
    return 0;
}

// An entry is 13 values of 16 bits: colour temperature, nine coefficients and three offsets. Three
// entries thus take 1 + 3 x 26 = 79 bytes. Entries keep the record's order; nothing is sorted or
// checked here.
int tun_parse_rgb2rgb(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    uint32_t n = ops->read8(c);
    auto* m = alloc_one<tun_rgb2rgb>();
    if (!m)
        return -1;
    m->entries = alloc_array<tun_rgb2rgb_entry>(n);
    if (!m->entries) {
        free(m);
        return -1;
    }
    m->count = n;
    for (uint32_t i = 0; i < n; ++i) {
        tun_rgb2rgb_entry& e = m->entries[i];
        e.color_temp = uint16_t(ops->read16(c));
        for (int16_t& v : e.coef)
            v = int16_t(ops->read16(c));
        for (int16_t& v : e.offset)
            v = int16_t(ops->read16(c));
    }
    if (c->overrun) {
        free(m->entries);
        free(m);
        return -1;
    }
    *static_cast<tun_rgb2rgb**>(slot) = m;
    return 0;
}

// A disabled record may carry a zero divisor and is still stored, so the enable field has to be
// tested before dividing.
int tun_parse_desat(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* d = alloc_one<tun_desat>();
    if (!d)
        return -1;
    d->enable = uint16_t(ops->read16(c));
    d->threshold = int16_t(ops->read16(c));
    d->slope = uint16_t(ops->read16(c));
    d->minimum = int16_t(ops->read16(c));
    d->divisor = int16_t(ops->read16(c));
    // An enabled desaturation divides by its divisor on every frame above the threshold.
    if (c->overrun || (d->enable && d->divisor == 0)) {
        ZQT_ERR(fwtundtp_level, "%4d:%s: FWTUN-DTP-PARSER :: desaturation record refused\n");
        free(d);
        return -1;
    }
    *static_cast<tun_desat**>(slot) = d;
    return 0;
}

// A single matrix without a count or colour temperature: 12 values, 24 bytes.
int tun_parse_rgb2yuv(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* m = alloc_one<tun_rgb2yuv>();
    if (!m)
        return -1;
    for (int16_t& v : m->coef)
        v = int16_t(ops->read16(c));
    for (int16_t& v : m->offset)
        v = int16_t(ops->read16(c));
    if (c->overrun) {
        free(m);
        return -1;
    }
    *static_cast<tun_rgb2yuv**>(slot) = m;
    return 0;
}

// The count is 16 bits wide here, not 8, and one more word follows the values; a record that ends
// before that word is refused.
int tun_parse_dcsub(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    uint32_t n = ops->read16(c);
    auto* d = alloc_one<tun_dcsub>();
    int16_t* values = alloc_array<int16_t>(n);
    if (!d || !values) {
        free(d);
        free(values);
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i)
        values[i] = int16_t(ops->read16(c));
    d->last = uint16_t(ops->read16(c));
    if (c->overrun) {
        free(d);
        free(values);
        return -1;
    }
    d->count = n;
    d->values = values;
    *static_cast<tun_dcsub**>(slot) = d;
    return 0;
}

int tun_parse_yclimits(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* y = alloc_one<tun_yclimits>();
    if (!y)
        return -1;
    for (uint8_t& v : y->value)
        v = uint8_t(ops->read8(c));
    if (c->overrun) {
        free(y);
        return -1;
    }
    *static_cast<tun_yclimits**>(slot) = y;
    return 0;
}

void tun_sensor_profile_free(tun_sensor_profile* p)
{
    if (p) {
        free(p->ref);
        free(p->weights);
        free(p);
    }
}

// Reads two arrays whose lengths are given in bytes, not elements. The reference values may be
// absent, but the weights may not. The counts are not compared with the spot number here, so code
// that indexes by spot must do so itself.
int tun_parse_sensor_profile(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* p = alloc_one<tun_sensor_profile>();
    if (!p)
        return -1;
    p->ref_norm = int16_t(ops->read16(c));
    p->eeprom_norm = int16_t(ops->read16(c));
    p->spots = uint16_t(ops->read16(c));
    p->output_mode = uint16_t(ops->read16(c));
    uint32_t b1 = ops->read32(c);
    // The length is compared with the data left before anything is allocated. With 30 bytes left,
    // a length of 32 asks for 16 values where 15 fit, and the record is refused.
    if (c->overrun || b1 / 2 > uint32_t(c->end - c->pos) / 2) {
        tun_sensor_profile_free(p);
        return -1;
    }
    p->ref_count = b1 / 2;
    // An empty reference array is valid and stays null; the test is needed because alloc_array
    // returns null for zero, which would read as a failed allocation.
    if (p->ref_count) {
        p->ref = alloc_array<uint16_t>(p->ref_count);
        if (!p->ref) {
            tun_sensor_profile_free(p);
            return -1;
        }
        for (uint32_t i = 0; i < p->ref_count; ++i)
            p->ref[i] = uint16_t(ops->read16(c));
    }
    uint32_t b2 = ops->read32(c);
    p->weight_count = b2 / 4;
    // Weights take four bytes each: a length of 400 means 100 weights and needs 400 bytes left. A
    // length below 4 gives no weights and is refused.
    if (c->overrun || p->weight_count == 0 || p->weight_count > uint32_t(c->end - c->pos) / 4) {
        tun_sensor_profile_free(p);
        return -1;
    }
    p->weights = alloc_array<int32_t>(p->weight_count);
    if (!p->weights) {
        tun_sensor_profile_free(p);
        return -1;
    }
    for (uint32_t i = 0; i < p->weight_count; ++i)
        p->weights[i] = int32_t(ops->read32(c));
    if (c->overrun) {
        tun_sensor_profile_free(p);
        return -1;
    }
    *static_cast<tun_sensor_profile**>(slot) = p;
    return 0;
}

void tun_lsc_grid_free(tun_lsc_grid* g)
{
    if (!g)
        return;
    for (uint32_t i = 0; i < g->count && g->entries; ++i)
        free(g->entries[i].values);
    free(g->entries);
    free(g);
}

// The record holds eight header words, an entry count, the headers of all entries, and only then
// the grid values of all entries in the same order. That is why two separate loops walk the
// entries.
int tun_parse_lsc_grid(void* slot, dtp_cursor* c, const dtp_reader_ops* ops)
{
    if (!usable(slot, c, ops))
        return -1;
    auto* g = alloc_one<tun_lsc_grid>();
    if (!g)
        return -1;
    uint16_t header[8];
    for (uint16_t& v : header)
        v = uint16_t(ops->read16(c));
    g->width = header[0];
    g->height = header[1];
    g->pax_cols = header[2];
    g->pax_rows = header[3];
    g->line_offset = header[4];
    g->pax_width = header[5];
    g->pax_height = header[6];
    g->bayer = header[7];
    uint32_t n = ops->read16(c);
    g->entries = alloc_array<tun_lsc_grid_entry>(n);
    if (!g->entries) {
        free(g);
        return -1;
    }
    g->count = n;
    for (uint32_t i = 0; i < n; ++i) {
        tun_lsc_grid_entry& e = g->entries[i];
        e.cols = uint16_t(ops->read16(c));
        e.rows = uint16_t(ops->read16(c));
        e.planes = uint16_t(ops->read16(c));
        e.color_temp = uint16_t(ops->read16(c));
        e.ei_low = uint16_t(ops->read16(c));
        e.ei_high = uint16_t(ops->read16(c));
    }
    for (uint32_t i = 0; i < n && !c->overrun; ++i) {
        tun_lsc_grid_entry& e = g->entries[i];
        // The first factor is widened so the product of three 16-bit sizes cannot overflow. A grid
        // of 17 x 13 x 4 gives 884 values and needs 1768 bytes of data left.
        uint64_t count = uint64_t(e.cols) * e.rows * e.planes;
        if (count > uint64_t(c->end - c->pos) / 2)
            break;
        e.values = alloc_array<uint16_t>(count);
        if (!e.values)
            break;
        for (uint64_t k = 0; k < count; ++k)
            e.values[k] = uint16_t(ops->read16(c));
    }
    // The loop above just stops at a failure; this pass detects it, since an entry not reached
    // still has null values. A grid with a zero dimension is refused the same way, because no
    // array is allocated for it.
    for (uint32_t i = 0; i < n; ++i) {
        if (!g->entries[i].values || c->overrun) {
            tun_lsc_grid_free(g);
            return -1;
        }
    }
    *static_cast<tun_lsc_grid**>(slot) = g;
    return 0;
}

// Looks for the twenty-value layout first and falls back to the five-value one, so the wider
// record wins if both exist. Having neither is not an error: it returns 0 with kind 0 and no
// table.
int tun_parse_aux(ts_dtp* list, uint32_t mode, dtp_table** table, uint32_t* kind)
{
    if (!table || !kind)
        return -1;
    // An occupied slot is refused rather than overwritten, which would lose the table it holds.
    // The kind is left alone too, so it still matches that table.
    if (*table)
        return -1;
    *kind = 0;
    // The table is collected in a local and handed over only on success; on failure the kind goes
    // back to 0, so kind and table always agree.
    AuxRead read{list, nullptr, 0, nullptr};
    uint32_t key = 0;
    if (ts_find_record(list, DTP_ALG_TUNING, uint8_t(mode), 1, 0, TUN_DTP_AUX2)) {
        read.row_size = 40;
        read.element = read_aux2_row;
        key = TUN_DTP_AUX2;
        *kind = 2;
    } else if (ts_find_record(list, DTP_ALG_TUNING, uint8_t(mode), 1, 0, TUN_DTP_AUX1)) {
        read.row_size = 10;
        read.element = read_aux1_row;
        key = TUN_DTP_AUX1;
        *kind = 1;
    } else {
        return 0;
    }
    if (ts_dtp_process(list, DTP_ALG_TUNING, 1, uint8_t(mode), 0, key, parse_aux_table, &read)
        != 0) {
        *kind = 0;
        return -1;
    }
    *table = read.table;
    return 0;
}

// Fills the set from the records of one mode. A null argument returns 1; otherwise the results are
// combined, so a non-zero value says that some step failed but not which one.
int fw_tun_dtp_parser(tuning_table_set* set, uint32_t mode, ts_dtp* list)
{
    if (!set || !list) {
        ZQT_ERR(fwtundtp_level, "%4d:%s: FWTUN-DTP-PARSER :: NULL pointer %d\n", 760);
        return 1;
    }
    // A failure does not stop the later reads, so the set can be partly filled when this returns
    // non-zero, and the caller still has to free it.
    int r = 0;
    r |= fetch(list, mode, TUN_DTP_GAMMA, tun_parse_gamma, &set->gamma);
    r |= fetch(list, mode, TUN_DTP_DPC, tun_parse_dpc, &set->dpc);
    r |= fetch(list, mode, TUN_DTP_BLKADJ, tun_parse_blkadj, &set->blkadj);
    r |= fetch(list, mode, TUN_DTP_NSF, tun_parse_nsf, &set->nsf);
    r |= fetch(list, mode, TUN_DTP_CFA, tun_parse_cfa, &set->cfa);
    // A lens-shading list already in the set takes precedence, and the record is then not read at
    // all. A list that should win must be in place before this call.
    if (!set->lsc) {
        ZQT_WARN(fwtundtp_level, "%4d:%s: FWTUN-DTP-PARSER :: Using 2DLSC\n");
        r |= fetch(list, mode, TUN_DTP_LSC, tun_parse_lsc, &set->lsc);
    }
    r |= fetch(list, mode, TUN_DTP_RGB2RGB, tun_parse_rgb2rgb, &set->rgb2rgb);
    r |= fetch(list, mode, TUN_DTP_DESAT, tun_parse_desat, &set->desat);
    r |= fetch(list, mode, TUN_DTP_RGB2YUV, tun_parse_rgb2yuv, &set->rgb2yuv);
    r |= tun_parse_aux(list, mode, &set->aux, &set->aux_kind);
    r |= fetch(list, mode, TUN_DTP_DCSUB, tun_parse_dcsub, &set->dcsub);
    r |= fetch(list, mode, TUN_DTP_YCLIMITS, tun_parse_yclimits, &set->yclimits);
    return r;
}

// Releases the arrays inside each table before the table itself. The set's own storage stays with
// the caller.
void tuning_table_set_free(tuning_table_set* s)
{
    if (!s)
        return;
    tun_lsc_list_free(s->lsc);
    if (s->rgb2rgb)
        free(s->rgb2rgb->entries);
    free(s->rgb2rgb);
    free(s->desat);
    if (s->dpc)
        free(s->dpc->rows);
    free(s->dpc);
    free_nsf(s->nsf);
    free_cfa(s->cfa);
    (void)ts_dtp_free_table(&s->aux);
    if (s->dcsub)
        free(s->dcsub->values);
    free(s->dcsub);
    free(s->yclimits);
    free(s->rgb2yuv);
    free(s->blkadj);
    free(s->gamma);
    // Clearing the set makes a second call harmless and lets it be filled again: tun_parse_aux
    // refuses a non-null table pointer, and fw_tun_dtp_parser skips the lens-shading record if a
    // list is present.
    memset(s, 0, sizeof(*s));
}
