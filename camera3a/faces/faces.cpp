// Face stabilisation: the client's face boxes become a steadier list for exposure, white balance
// and focus.
#include "faces.h"

#include <cstdlib>
#include <cstring>

#include "ts_dtp.h"
#include "zqt_dbg.h"

// Filters face boxes through a short history of frames and reports the ones that persist.
// faces_process clears the outputs, decides whether the history must restart, then runs
// faces_init, the input adapter, stab_prior_faces and the output adapter in that order. In the
// algorithm, each box is matched against the history and rated before the frames shift and the
// stable boxes are packed. The helpers reach their state through the global ftctx, which
// faces_init and stab_prior_faces set, so two instances must not run at the same time. faces_store
// and faces_restore carry the context and its history as a pair.
ZQT_DBG_VARIABLE(facesfw, "facesfw", "Faces stabilization", 0x7);
ZQT_DBG_VARIABLE(facesalgfw, "facesalgfw", "Faces stabilization adapters", 0x7);
ZQT_DBG_VARIABLE(fwfacesdtp, "fwfacesdtp", "Faces DTP parser", 0x7);
ZQT_DBG_VARIABLE(facesalg, "facesalg", "Faces stabilization algorithm", 0x7);

faces_alg_state* ftctx = nullptr;

namespace {

// ---- Algorithm -------------------------------------------------------------------------------

uint8_t search_faces(const faces_box& b, uint8_t i)
{
    // Looks for box b in the three history frames and returns in how many of them the matching box
    // was important, 0 to 3. It also stores b in frame 0 and sets its stable bit, which
    // faces_prior_set reads next.
    faces_alg_state* s = ftctx;
    // Without tuning the factor is 0, and then a positive overlap of any size counts as a match.
    uint32_t coef = s->prms ? s->prms->search_faces_coef : 0;
    uint8_t matched = 0, p = 0;
    for (int f = 3; f >= 1; --f) {
        const faces_frame& prev = s->frame[f];
        for (int j = 0; j < 10; ++j) {
            const faces_box& q = prev.box[j];
            if (q.left == 0 && q.top == 0 && q.width == 0 && q.height == 0)
                continue; // empty slots never match
            // The smaller of the two edge distances is the shared length, and a negative one
            // becomes 0. The differences are cut to 16 bits, so they must lie between -32768 and
            // 32767.
            int16_t ox = faces_overlap_len(int16_t(uint16_t(b.left + b.width - q.left)),
                int16_t(uint16_t(q.left + q.width - b.left)));
            int16_t oy = faces_overlap_len(int16_t(uint16_t(b.top + b.height - q.top)),
                int16_t(uint16_t(q.top + q.height - b.top)));
            uint32_t inter = uint32_t(ox) * uint32_t(oy);
            uint32_t rest = uint32_t(q.width * q.height + b.width * b.height) - 2u * inter;
            // The overlap must exceed coef times the area the boxes do not share. Two 100 x 100
            // boxes shifted sideways by 20 give inter = 80 * 100 = 8000 and rest = 20000 - 16000 =
            // 4000: coef 1 matches, while coef 2 fails because 8000 is not above 8000.
            if (inter > coef * rest && inter > 0) {
                ++matched;
                if (prev.imp_mask & (1u << j))
                    ++p;
                // One match per frame is enough. Without this exit, two overlapping boxes in one
                // frame could bring matched to 3 although a frame had none.
                break;
            }
        }
    }
    s->frame[0].box[i] = b;
    if (matched == 3)
        s->frame[0].stable_mask = uint16_t(s->frame[0].stable_mask | (1u << i));
    return p;
}

// Rates box i by relative size and by closeness to the frame centre. It must run after
// search_faces for the same i, because the stable bit selects the rule. bound contributes only its
// width and height, so the centre is taken at half of each.
void faces_prior_set(const faces_box& b, const faces_box& bound, uint8_t i, uint8_t p)
{
    faces_alg_state* s = ftctx;
    int32_t fw = bound.width, fh = bound.height;
    int32_t area = fw * fh;
    // Face area in thousandths of the frame area: a 200 x 200 face in a 1000 x 800 frame gives
    // 40000000 / 800000 = 50. The product is computed in 32 bits, which holds for face areas up to
    // 2147483.
    int16_t size = area ? int16_t((b.width * b.height * 1000) / area) : 0;
    int32_t hw = fw / 2, hh = fh / 2;
    int64_t diag = int64_t(hw) * hw + int64_t(hh) * hh;
    if (diag == 0)
        return; // no half diagonal: no face is important
    int32_t cx = b.width / 2 + b.left, cy = b.height / 2 + b.top;
    int64_t dx = cx > hw ? cx - hw : hw - cx, dy = cy > hh ? cy - hh : hh - cy;
    // Squared distance from the centre in thousandths of the squared half diagonal. In a 1000 x
    // 800 frame a face centred at (600, 400) gives 10000 * 1000 / 410000 = 24. Working with
    // squares avoids a root, but the limit then applies to the squared ratio.
    int64_t dist = ((dx * dx + dy * dy) * 1000) / diag;
    uint32_t size_limit = s->prms ? s->prms->imp_face_size_10perc : 0;
    // Without tuning the limit is 0, and as dist is never negative, no face passes the distance
    // test.
    uint32_t dist_limit = s->prms ? s->prms->imp_face_dist_10perc : 0;
    bool important;
    // Past importance makes the decision sticky for stable faces. p = 2 leaves both tests as they
    // are, p = 3 eases them and p = 0 halves the size and doubles the distance. With size 40 and a
    // limit of 45, p = 3 passes the size test with 200 / 4 = 50, while p = 0 fails it with 20.
    if (s->frame[0].stable_mask & (1u << i))
        important = (int32_t(size) * (p + 2)) / 4 > int32_t(size_limit)
            && (4 * dist) / (p + 2) < int64_t(dist_limit);
    else
        important = size > int32_t(size_limit) && dist < int64_t(dist_limit);
    if (important)
        s->frame[0].imp_mask = uint16_t(s->frame[0].imp_mask | (1u << i));
}

// Slots at and beyond from.count are written as zero boxes, which search_faces skips, so faces of
// an older, fuller frame cannot linger in the history.
void copy_frame(faces_frame& to, const faces_frame& from)
{
    to.imp_mask = from.imp_mask;
    to.stable_mask = from.stable_mask;
    to.count = from.count;
    for (int j = 0; j < 10; ++j)
        to.box[j] = j < from.count ? from.box[j] : faces_box{0, 0, 0, 0};
}

void update_faces()
{
    faces_alg_state* s = ftctx;
    // The oldest frame is overwritten first. In the reverse order frame 0 would spread into all
    // the others.
    copy_frame(s->frame[3], s->frame[2]);
    copy_frame(s->frame[2], s->frame[1]);
    copy_frame(s->frame[1], s->frame[0]);
}

void prepare_output_prms()
{
    faces_alg_state* s = ftctx;
    // out is null until a configuration has been passed to faces_init.
    if (!s->out)
        return;
    const faces_frame& f = s->frame[0];
    uint16_t n = 0;
    for (uint16_t i = 0; i < f.count && i < 10; ++i) {
        if (!(f.stable_mask & (1u << i)))
            continue;
        s->out->box[n] = f.box[i];
        // Bits are renumbered along with the boxes: if faces 0 and 2 are stable and only face 2 is
        // important, bit 2 becomes bit 1 and the mask is 2. Bits are only added here, so the
        // caller must have cleared out before.
        if (f.imp_mask & (1u << i))
            s->out->ft_imp_mask = uint16_t(s->out->ft_imp_mask | (1u << n));
        ++n;
    }
    s->out->counter = n;
}

// ---- Module ----------------------------------------------------------------------------------

struct faces_fw_ctx {
    faces_alg_state* state;
    faces_dtp_prms prms;
    faces_alg_in in;
    faces_alg_out out;
    faces_alg_out previous;
    faces_alg_cfg cfg;
    uint16_t previous_count;
    uint8_t reset;
};

// Returns 1 and remembers the new list when it differs from the last one reported. The order of
// the faces counts too: the same boxes in other slots are a change.
int faces_out_changed(const faces_alg_out& now, faces_alg_out& previous)
{
    bool changed = now.ft_imp_mask != previous.ft_imp_mask || now.counter != previous.counter;
    for (uint16_t i = 0; !changed && i < now.counter && i < 10; ++i)
        changed = memcmp(&now.box[i], &previous.box[i], sizeof(faces_box)) != 0;
    if (changed) {
        memset(&previous, 0, sizeof(previous));
        previous.ft_imp_mask = now.ft_imp_mask;
        previous.counter = now.counter;
        for (uint16_t i = 0; i < now.counter && i < 10; ++i)
            previous.box[i] = now.box[i];
    }
    return changed ? 1 : 0;
}

} // namespace

uint32_t faces_alg_state_size() { return sizeof(faces_alg_state); }
uint32_t faces_alg_version() { return 10011; }

int16_t faces_overlap_len(int16_t a, int16_t b)
{
    int16_t m = a < b ? a : b;
    return m < 0 ? int16_t(0) : m;
}

// Prepares the state for one update. A reset wipes the whole history; otherwise only frame 0 is
// cleared, so that its masks start empty while frames 1 to 3 stay.
void faces_init(void* state, const faces_alg_cfg* cfg, uint8_t reset)
{
    ftctx = static_cast<faces_alg_state*>(state);
    if (reset)
        memset(ftctx, 0, sizeof(*ftctx));
    else
        memset(&ftctx->frame[0], 0, sizeof(ftctx->frame[0]));
    // Has to come after the reset, which also zeroes prms and out. With a null cfg they keep what
    // they held, or stay null after a reset.
    if (cfg) {
        ftctx->prms = cfg->prms;
        ftctx->out = cfg->out;
    }
}

void stab_prior_faces(void* state, const faces_alg_in* in)
{
    ftctx = static_cast<faces_alg_state*>(state);
    uint16_t count = in->counter > 10 ? 10 : in->counter;
    ftctx->frame[0].count = count;
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t p = search_faces(in->box[i], i);
        faces_prior_set(in->box[i], in->ft_frame_bound, i, p);
    }
    // Shifting before the output is built is harmless, as frame 0 is copied and not cleared. The
    // next faces_init empties it.
    update_faces();
    prepare_output_prms();
}

int faces_parse_dtp(void* out, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!out || !cursor || !ops) {
        ZQT_LAYER(fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: out = %p", out);
        ZQT_LAYER(
            fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: dtp_data = %p", static_cast<void*>(cursor));
        ZQT_LAYER(
            fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: ehdl = %p", static_cast<const void*>(ops));
        return -1;
    }
    auto* p = static_cast<faces_dtp_prms*>(out);
    // The order of the three reads is the layout of the record.
    p->search_faces_coef = uint8_t(ops->read8(cursor));
    p->imp_face_size_10perc = uint8_t(ops->read8(cursor));
    p->imp_face_dist_10perc = uint8_t(ops->read8(cursor));
    ZQT_LAYER(fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: search_faces_coef = %u",
        unsigned(p->search_faces_coef));
    ZQT_LAYER(fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: imp_face_size_10perc = %u",
        unsigned(p->imp_face_size_10perc));
    ZQT_LAYER(fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: imp_face_dist_10perc = %u",
        unsigned(p->imp_face_dist_10perc));
    ZQT_LAYER(fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: DTP_SUPPLY: EXIT");
    return 0;
}

int faces_dtp_process(faces_dtp_prms* prms, ts_dtp* list)
{
    if (!prms || !list)
        return -1;
    // Parsed into a local first, so a failed read leaves the caller's parameters untouched.
    faces_dtp_prms read{};
    if (ts_dtp_process(list, DTP_ALG_FACES, 1, 255, 1, 0, faces_parse_dtp, &read) != 0) {
        ZQT_LAYER(fwfacesdtp_level, 1, "%4d:%s: FACESFWDTP :: DTP_ERROR: EXIT");
        return -1;
    }
    *prms = read;
    return 0;
}

int faces_create(void** handle, void* create_in)
{
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!in || !handle) {
        ZQT_ERR(facesfw_level, "%4d:%s: NULL pointer %d", 89);
        return -1;
    }
    auto* ctx = static_cast<faces_fw_ctx*>(calloc(1, sizeof(faces_fw_ctx)));
    *handle = ctx;
    if (!ctx)
        return 1;
    ctx->reset = 1;
    // If this allocation fails, handle already holds the context with a null state. faces_process
    // refuses such a context, and faces_delete can still free it.
    ctx->state = static_cast<faces_alg_state*>(calloc(1, faces_alg_state_size()));
    if (!ctx->state)
        return 1;
    // A failed tuning read just after this does not stop creation: the parameters stay zero, so
    // any overlap matches and no face becomes important.
    faces_init(ctx->state, nullptr, 1);
    (void)faces_dtp_process(&ctx->prms, in->dtp);
    // Bound here already, so a process before the first control has its configuration.
    ctx->cfg = {&ctx->prms, &ctx->out};
    return 0;
}

int faces_delete(void* handle)
{
    auto* ctx = static_cast<faces_fw_ctx*>(handle);
    if (!ctx)
        return 1;
    free(ctx->state);
    free(ctx);
    return 0;
}

int faces_prepare_cfg_in(const void*, faces_alg_out* out, faces_alg_cfg* cfg)
{
    ZQT_FUNC(facesalgfw_level, "%4d:%s: Enter\n");
    if (cfg)
        cfg->out = out;
    ZQT_FUNC(facesalgfw_level, "%4d:%s: Exit\n");
    return 0;
}

namespace {

// One face of an adapter's dump: its index, then height, left, top and width.
void dump_face(uint16_t i, const faces_box& b)
{
    ZQT_LAYER(facesalgfw_level, 1,
        "%4d:%s:  FACE  = %u height = %d left = %d top = %d width = %d\n", unsigned(i),
        int(b.height), int(b.left), int(b.top), int(b.width));
}

} // namespace

void zqt_faces_data_in_prepare(const faces_process_in* in, faces_alg_in* alg)
{
    ZQT_FUNC(facesalgfw_level, "%4d:%s: Enter\n");
    *alg = faces_alg_in{};
    alg->ft_frame_bound = in->ft_frame_bound;
    // Takes the full number even though ten boxes at most are copied, which is why faces_process
    // limits it beforehand.
    alg->counter = uint16_t(in->faces.face_num);
    for (uint16_t i = 0; i < alg->counter && i < 10; ++i)
        alg->box[i] = in->faces.box[i];
    if (facesalgfw_level & ZQT_DBG_LAYER(1)) {
        ZQT_LAYER(facesalgfw_level, 1,
            "%4d:%s: $$$$$$$$$$$$$$$$$$$ DATA_IN_PREPARE $$$$$$$$$$$$$$$$$$$$$$$$$\n");
        const faces_box& b = alg->ft_frame_bound;
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: ft_frame_bound.left = %d\n", int(b.left));
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: ft_frame_bound.top = %d\n", int(b.top));
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: ft_frame_bound.width = %d\n", int(b.width));
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: ft_frame_bound.height = %d\n", int(b.height));
        // The record's two leading words stand where the client's record has these flags.
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: enable = %u\n", unsigned(alg->zero[0]));
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: update = %u\n", unsigned(alg->zero[1]));
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: counter = %u\n", unsigned(alg->counter));
        for (uint16_t i = 0; i < alg->counter && i < 10; ++i)
            dump_face(i, alg->box[i]);
    }
    ZQT_FUNC(facesalgfw_level, "%4d:%s: Exit\n");
}

void zqt_faces_data_out_populate(const faces_alg_out* alg, fw_face_detect* out)
{
    ZQT_FUNC(facesalgfw_level, "%4d:%s: Enter\n");
    // Slots beyond the counter are not written, so the caller has to clear them first.
    for (uint16_t i = 0; i < alg->counter && i < 10; ++i)
        out->box[i] = alg->box[i];
    out->ft_imp_mask = alg->ft_imp_mask;
    out->face_num = alg->counter;
    out->enable = 1;
    if (facesalgfw_level & ZQT_DBG_LAYER(1)) {
        ZQT_LAYER(
            facesalgfw_level, 1, "%4d:%s: ################ DATA_OUT_POPULATE #################\n");
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: counter = %u\n", unsigned(alg->counter));
        ZQT_LAYER(facesalgfw_level, 1, "%4d:%s: ft_imp_mask = %u\n", unsigned(alg->ft_imp_mask));
        for (uint16_t i = 0; i < alg->counter && i < 10; ++i)
            dump_face(i, alg->box[i]);
    }
    ZQT_FUNC(facesalgfw_level, "%4d:%s: Exit\n");
}

int faces_control(void* handle, void* control)
{
    auto* ctx = static_cast<faces_fw_ctx*>(handle);
    if (!ctx || !control) {
        ZQT_ERR(facesfw_level, "%4d:%s: NULL pointer %d, Please connect AAA algorithms", 137);
        return 1;
    }
    (void)faces_prepare_cfg_in(control, &ctx->out, &ctx->cfg);
    // Completes the configuration together with the out pointer set by faces_prepare_cfg_in. The
    // content of control is not read.
    ctx->cfg.prms = &ctx->prms;
    return 0;
}

// Returns 0 with an empty result when there is nothing new, detection is off or no face is given.
// Only real face lists reach the algorithm.
int faces_process(void* handle, void* input, void* output)
{
    auto* ctx = static_cast<faces_fw_ctx*>(handle);
    auto* in = static_cast<faces_process_in*>(input);
    auto* out = static_cast<fw_face_detect*>(output);
    if (!ctx || !in || !out || !ctx->state)
        return -1;
    // Must be cleared on each call, because prepare_output_prms adds mask bits to what is there
    // and writes only the used boxes.
    memset(&ctx->out, 0, sizeof(ctx->out));
    memset(out, 0, sizeof(*out));
    // No new detection: previous_count and the history stay, so the next update continues where
    // the last one ended.
    if (in->faces.update == 0)
        return 0;
    if (in->faces.enable == 0) {
        out->update = in->faces.update;
        out->enable = 0;
        return 0;
    }
    int32_t num = in->faces.face_num < 0 ? 0 : in->faces.face_num > 10 ? 10 : in->faces.face_num;
    // The first faces after an empty update restart the history. Three updates then fill frames 1
    // to 3, and a face can be reported at the fourth at the earliest.
    ctx->reset = (num != 0 && ctx->previous_count == 0) ? 1 : 0;
    ctx->previous_count = uint16_t(num);
    if (num == 0)
        return 0;
    faces_init(ctx->state, &ctx->cfg, ctx->reset);
    faces_process_in bounded = *in; // at most ten faces reach the algorithm
    bounded.faces.face_num = num;
    zqt_faces_data_in_prepare(&bounded, &ctx->in);
    stab_prior_faces(ctx->state, &ctx->in);
    zqt_faces_data_out_populate(&ctx->out, out);
    out->update = uint8_t(faces_out_changed(ctx->out, ctx->previous));
    // Replaces the 1 written by the output adapter with the caller's own value, so it must follow
    // that call.
    out->enable = in->faces.enable;
    ZQT_LAYER(facesfw_level, 1, "%4d:%s: Faces update = %u", unsigned(out->update));
    return 0;
}

// Makes a deep copy of context and history that the caller owns until faces_restore takes it. On
// failed allocation copy stays null and nothing leaks.
int faces_store(void* handle, void** copy, uint32_t* word)
{
    auto* ctx = static_cast<faces_fw_ctx*>(handle);
    if (!ctx || !copy || !word) {
        ZQT_FATAL(facesfw_level, "%4d:%s: NULL pointer %d", 267);
        return 1;
    }
    *word = 0;
    *copy = nullptr;
    auto* stored = static_cast<faces_fw_ctx*>(malloc(sizeof(faces_fw_ctx)));
    void* state = stored ? malloc(faces_alg_state_size()) : nullptr;
    if (!stored || !state) {
        free(stored);
        free(state);
        return -1;
    }
    // Pointers inside the copy still lead to the original context. They fit when restored into the
    // same handle; for another one, faces_control must bind cfg again before the next
    // faces_process.
    memcpy(stored, ctx, sizeof(*ctx));
    memcpy(state, ctx->state, faces_alg_state_size());
    stored->state = static_cast<faces_alg_state*>(state);
    *copy = stored;
    return 0;
}

// Consumes the copy: after success it has been freed and must not be restored again. When it
// returns 1, the copy still belongs to the caller.
int faces_restore(void* handle, void* copy)
{
    auto* ctx = static_cast<faces_fw_ctx*>(handle);
    auto* stored = static_cast<faces_fw_ctx*>(copy);
    if (!ctx || !stored) {
        ZQT_FATAL(facesfw_level, "%4d:%s: NULL pointer %d", 312);
        return 1;
    }
    // Kept aside because the copy of the context overwrites ctx->state. Without it the live buffer
    // would be lost and ctx would point to memory freed below.
    faces_alg_state* live = ctx->state;
    faces_alg_state* saved = stored->state;
    memcpy(ctx, stored, sizeof(*ctx));
    ctx->state = live;
    memcpy(live, saved, faces_alg_state_size());
    free(saved);
    free(stored);
    return 0;
}

int faces_status(void* handle, void* status)
{
    if (!handle || !status) {
        ZQT_ERR(facesfw_level, "%4d:%s: NULL pointer %d, Please connect AAA algorithms", 391);
        return 1;
    }
    *static_cast<uint32_t*>(status) = 0;
    return 0;
}

int faces_mknote(void* handle, void* section, uint32_t)
{
    if (!handle || !section) {
        ZQT_ERR(facesfw_level, "%4d:%s: NULL pointer %d, Please connect AAA algorithms", 358);
        return 1;
    }
    // The value 10011 fits 16 bits. memcpy writes the two bytes without needing an aligned
    // section.
    uint16_t v = uint16_t(faces_alg_version());
    memcpy(section, &v, 2);
    return 0;
}

int faces_version(fw_algo_version* v)
{
    if (!v) {
        ZQT_ERR(facesfw_level, "%4d:%s: NULL pointer %d", 421);
        return 1;
    }
    *v = {7, 0, faces_alg_version()};
    return 0;
}
