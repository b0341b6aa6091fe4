/* The ADIF header (see zjx_adif.h). */
#include "zjx_adif.h"

#include <string.h>

void zjx_bits_init(zjx_bit_writer* w, uint8_t* out, size_t capacity)
{
    w->out = out;
    w->capacity = capacity;
    w->bits = 0;
    w->overflow = 0;
    if (out != NULL && capacity > 0) {
        memset(out, 0, capacity);
    }
}

void zjx_bits_put(zjx_bit_writer* w, uint32_t value, int count)
{
    if (count < 0 || count > 32) {
        w->overflow = 1;
        return;
    }
    if (w->overflow || w->out == NULL || w->bits + (size_t)count > w->capacity * 8) {
        w->overflow = 1;
        return;
    }
    for (int i = count - 1; i >= 0; i--) {
        if (((value >> i) & 1u) != 0) {
            w->out[w->bits / 8] |= (uint8_t)(0x80u >> (w->bits % 8));
        }
        w->bits++;
    }
}

void zjx_bits_align(zjx_bit_writer* w)
{
    const int rest = (int)(w->bits % 8);
    if (rest != 0) {
        zjx_bits_put(w, 0, 8 - rest);
    }
}

size_t zjx_bits_length(const zjx_bit_writer* w) { return w->overflow ? 0 : (w->bits + 7) / 8; }

int zjx_adif_stream_from_config(const uint8_t* asc, size_t length, zjx_adif_stream* stream)
{
    if (asc == NULL || length < 2 || stream == NULL) {
        return -1;
    }
    const int object_type = asc[0] >> 3;
    const int sampling_index = ((asc[0] & 0x07) << 1) | (asc[1] >> 7);
    const int channels = (asc[1] >> 3) & 0x0F;
    if (object_type < 1 || object_type > 4 || sampling_index > 12 || channels < 1 || channels > 2) {
        return -1;
    }
    stream->object_type = object_type;
    stream->sampling_index = sampling_index;
    stream->channels = channels;
    return 0;
}

/* program_config_element(): one front element (a single channel element for mono, a channel
 * pair element for stereo, instance tag 0 as the encoder writes it), nothing else, no mixdown,
 * no comment. Its byte alignment counts from the start of the header, where the file starts. */
static void put_program(zjx_bit_writer* w, const zjx_adif_stream* s)
{
    zjx_bits_put(w, 0, 4);                              /* element_instance_tag */
    zjx_bits_put(w, (uint32_t)(s->object_type - 1), 2); /* object_type (the profile) */
    zjx_bits_put(w, (uint32_t)s->sampling_index, 4);
    zjx_bits_put(w, 1, 4);                          /* num_front_channel_elements */
    zjx_bits_put(w, 0, 4);                          /* num_side_channel_elements */
    zjx_bits_put(w, 0, 4);                          /* num_back_channel_elements */
    zjx_bits_put(w, 0, 2);                          /* num_lfe_channel_elements */
    zjx_bits_put(w, 0, 3);                          /* num_assoc_data_elements */
    zjx_bits_put(w, 0, 4);                          /* num_valid_cc_elements */
    zjx_bits_put(w, 0, 1);                          /* mono_mixdown_present */
    zjx_bits_put(w, 0, 1);                          /* stereo_mixdown_present */
    zjx_bits_put(w, 0, 1);                          /* matrix_mixdown_idx_present */
    zjx_bits_put(w, s->channels == 2 ? 1u : 0u, 1); /* front_element_is_cpe */
    zjx_bits_put(w, 0, 4);                          /* front_element_tag_select */
    zjx_bits_align(w);
    zjx_bits_put(w, 0, 8); /* comment_field_bytes */
}

int zjx_adif_header(const zjx_adif_stream* s, uint8_t* out, size_t capacity)
{
    if (s == NULL || s->object_type < 1 || s->object_type > 4 || s->sampling_index < 0
        || s->sampling_index > 12 || s->channels < 1 || s->channels > 2
        || s->bit_rate >= (1u << 23)) {
        return -1;
    }
    zjx_bit_writer w;
    zjx_bits_init(&w, out, capacity);
    zjx_bits_put(&w, 0x41444946u, 32); /* adif_id "ADIF" */
    zjx_bits_put(&w, 0, 1);            /* copyright_id_present */
    zjx_bits_put(&w, 0, 1);            /* original_copy */
    zjx_bits_put(&w, 0, 1);            /* home */
    zjx_bits_put(&w, 0, 1);            /* bitstream_type: constant rate */
    zjx_bits_put(&w, s->bit_rate, 23);
    zjx_bits_put(&w, 0, 4); /* num_program_config_elements: one */
    /* adif_buffer_fullness: the encoder's bit reservoir is empty before its first block. */
    zjx_bits_put(&w, 0, 20);
    put_program(&w, s);
    zjx_bits_align(&w);
    const size_t length = zjx_bits_length(&w);
    return length > 0 ? (int)length : -1;
}
