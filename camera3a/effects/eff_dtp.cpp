// The effects tuning record: the solarisation curve, the colour-swap and cool matrices and the
// blackboard, whiteboard and emboss sets, read from the DTP record in its own order (whiteboard
// before blackboard), or the built-in set when the record is missing or shorter than it says.
#include <cstring>
#include <initializer_list>

#include "effects.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fweffzqtdtp, "fweffzqtdtp", "EFFECTS DTP PARSER", 0x7);

namespace {

void parse_gtable(dtp_cursor* c, uint8_t* table, const dtp_reader_ops* ops)
{
    for (int i = 0; i < 1024; ++i)
        table[i] = uint8_t(ops->read8(c));
}

void parse_matrix(dtp_cursor* c, eff_matrix_block* m, const dtp_reader_ops* ops)
{
    for (int16_t& v : m->coef)
        v = int16_t(ops->read16(c));
    for (int16_t& v : m->offset)
        v = int16_t(ops->read16(c));
}

void parse_postproc(dtp_cursor* c, eff_postproc_block* p, const dtp_reader_ops* ops)
{
    p->version = ops->read16(c);
    int n = p->version == 1 ? 5 : p->version == 2 ? 20 : 0;
    for (int i = 0; i < n; ++i)
        p->param[i] = uint16_t(ops->read16(c));
}

void parse_nf(dtp_cursor* c, eff_nf_block* nf, const dtp_reader_ops* ops)
{
    nf->enable = uint8_t(ops->read8(c));
    nf->spread = uint8_t(ops->read8(c));
    for (uint16_t& v : nf->thres)
        v = uint16_t(ops->read16(c));
    for (uint16_t& v : nf->str)
        v = uint16_t(ops->read16(c));
}

void parse_cfa(dtp_cursor* c, eff_cfa_block* cfa, const dtp_reader_ops* ops)
{
    cfa->enable = uint8_t(ops->read8(c));
    cfa->format = ops->read32(c);
    cfa->ver = uint8_t(ops->read8(c));
    cfa->hor = uint8_t(ops->read8(c));
    for (uint8_t& b : cfa->table)
        b = uint8_t(ops->read8(c));
}

// The solarisation curve through its measured points, straight between them.
void solarize_curve(uint8_t* table)
{
    static const int points[][2] = {{0, 0}, {1, 2}, {10, 16}, {20, 30}, {50, 62}, {100, 94},
        {150, 117}, {178, 128}, {181, 128}, {200, 121}, {300, 93}, {400, 72}, {500, 55}, {600, 41},
        {700, 29}, {800, 19}, {900, 10}, {1000, 2}, {1023, 0}};
    const size_t n = sizeof(points) / sizeof(points[0]);
    for (size_t k = 0; k + 1 < n; ++k) {
        int x0 = points[k][0], y0 = points[k][1], x1 = points[k + 1][0], y1 = points[k + 1][1];
        for (int x = x0; x <= x1; ++x)
            table[x] = uint8_t(y0 + ((y1 - y0) * (x - x0)) / (x1 - x0));
    }
}

// The emboss interpolation: the previewer's usual four-pattern CFA table with its weights
// sharpened (-12 to -17, -3 to -15, 27 to 49), which raises the edges into relief.
void emboss_cfa_table(uint8_t* table)
{
    // clang-format off
    static const int8_t patterns[4][48] = {
        {0, -12, 0, -3, -12, 36, 27, 12, 0, 27, 0, -12, -3, 12, -12, 4, 0, -2, 0, -6, -2, 0, 42, 0,
         4, -12, 12, -3, -12, 0, 27, 0, 12, 27, 36, -12, -3, 0, -12, 0, 0, 42, 0, -2, -6, 0, -2, 0},
        {-3, 0, -12, 0, 12, 27, 36, -12, -12, 0, 27, 0, 4, -12, 12, -3, -6, 0, -2, 0, 0, 42, 0, -2,
         -3, 12, -12, 4, 0, 27, 0, -12, -12, 36, 27, 12, 0, -12, 0, -3, -2, 0, 42, 0, 0, -2, 0, -6},
        {-3, 12, -12, 4, 0, 27, 0, -12, -12, 36, 27, 12, 0, -12, 0, -3, -6, 0, -2, 0, 0, 42, 0, -2,
         -3, 0, -12, 0, 12, 27, 36, -12, -12, 0, 27, 0, 4, -12, 12, -3, -2, 0, 42, 0, 0, -2, 0, -6},
        {4, -12, 12, -3, -12, 0, 27, 0, 12, 27, 36, -12, -3, 0, -12, 0, 0, -2, 0, -6, -2, 0, 42, 0,
         0, -12, 0, -3, -12, 36, 27, 12, 0, 27, 0, -12, -3, 12, -12, 4, 0, 42, 0, -2, -6, 0, -2, 0},
    };
    // clang-format on
    for (int block = 0; block < 12; ++block)
        for (int i = 0; i < 48; ++i) {
            int8_t v = patterns[block / 3][i];
            v = v == -12 ? -17 : v == -3 ? -15 : v == 27 ? 49 : v;
            table[48 * block + i] = uint8_t(v);
        }
}

eff_dtp_data make_defaults()
{
    eff_dtp_data d;
    memset(&d, 0, sizeof(d));
    for (uint8_t* g : {d.solarize_gamma, d.blackboard_gamma, d.whiteboard_gamma, d.emboss_gamma})
        solarize_curve(g);
    const eff_matrix_block swap{0, 0, {-105, 518, -157, -44, -162, 462, 429, -161, -11}, {0, 0, 0}};
    const eff_matrix_block cool{0, 0, {76, 152, 128, 0, 0, 0, 0, 0, 0}, {0, 45, -50}};
    d.color_swap = d.emboss_rgb2rgb = swap;
    d.cool = d.emboss_csc = cool;
    const uint16_t board[5] = {50, 100, 250, 60, 200};
    const uint16_t other[5] = {50, 200, 400, 25, 200};
    for (eff_postproc_block* p :
        {&d.blackboard_postproc, &d.whiteboard_postproc, &d.emboss_postproc})
        p->version = 1;
    memcpy(d.blackboard_postproc.param, board, sizeof(board));
    memcpy(d.whiteboard_postproc.param, other, sizeof(other));
    memcpy(d.emboss_postproc.param, other, sizeof(other));
    for (eff_nf_block* nf : {&d.blackboard_nf, &d.whiteboard_nf, &d.emboss_nf}) {
        nf->update = 1;
        nf->enable = 1;
        for (int i = 0; i < 32; ++i) {
            nf->thres[i] = i < 24 ? 2 : 3;
            nf->str[i] = 3;
        }
    }
    d.blackboard_nf.spread = 2;
    d.emboss_cfa.enable = 1;
    d.emboss_cfa.ver = d.emboss_cfa.hor = 40;
    emboss_cfa_table(d.emboss_cfa.table);
    return d;
}

} // namespace

const eff_dtp_data* eff_dtp_defaults()
{
    static const eff_dtp_data defaults = make_defaults();
    return &defaults;
}

int eff_parse_dtp(void* user, dtp_cursor* c, const dtp_reader_ops* ops)
{
    auto* d = static_cast<eff_dtp_data*>(user);
    if (!d || !c || !ops) {
        ZQT_ERR(fweffzqtdtp_level, "%4d:%s: EFFFWDTP :: NULL pointer %d\n", 264);
        return -1;
    }
    memset(d, 0, sizeof(*d));
    parse_gtable(c, d->solarize_gamma, ops);
    parse_matrix(c, &d->color_swap, ops);
    parse_matrix(c, &d->cool, ops);
    parse_gtable(c, d->whiteboard_gamma, ops);
    parse_postproc(c, &d->whiteboard_postproc, ops);
    parse_nf(c, &d->whiteboard_nf, ops);
    parse_gtable(c, d->blackboard_gamma, ops);
    parse_postproc(c, &d->blackboard_postproc, ops);
    parse_nf(c, &d->blackboard_nf, ops);
    parse_gtable(c, d->emboss_gamma, ops);
    parse_cfa(c, &d->emboss_cfa, ops);
    parse_matrix(c, &d->emboss_rgb2rgb, ops);
    parse_matrix(c, &d->emboss_csc, ops);
    parse_postproc(c, &d->emboss_postproc, ops);
    parse_nf(c, &d->emboss_nf, ops);
    // A record shorter than its content is refused: the built-in set applies.
    return c->overrun ? -1 : 0;
}

int eff_dtp_process(eff_dtp_data* data, ts_dtp* list)
{
    if (!data || !list) {
        ZQT_ERR(fweffzqtdtp_level, "%4d:%s: EFFFWDTP :: NULL pointer %d\n", 308);
        return -1;
    }
    if (ts_dtp_process(list, DTP_ALG_FW, 1, DTP_RECORD_MODE_ALL, 0, 3, eff_parse_dtp, data) == 0)
        return 0;
    *data = *eff_dtp_defaults();
    return -1;
}
