// OpenJPEG's API on one 16-bit grey frame in memory, the reference of the
// pixel-data benchmarks: decoding a codestream, and encoding reversibly
// (5/3, one layer, default code-blocks) as the toolkit layer does.
#pragma once

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace opj_gray16 {

struct In {
    const uint8_t *p;
    size_t n, pos;
};

inline OPJ_SIZE_T inRead(void *buf, OPJ_SIZE_T n, void *u)
{
    In *m = static_cast<In *>(u);
    if (m->pos >= m->n)
        return OPJ_SIZE_T(-1);
    size_t k = std::min<size_t>(n, m->n - m->pos);
    memcpy(buf, m->p + m->pos, k);
    m->pos += k;
    return k;
}

inline OPJ_OFF_T inSkip(OPJ_OFF_T n, void *u)
{
    In *m = static_cast<In *>(u);
    m->pos = size_t(std::min<OPJ_OFF_T>(OPJ_OFF_T(m->pos) + n, OPJ_OFF_T(m->n)));
    return n;
}

inline OPJ_BOOL inSeek(OPJ_OFF_T n, void *u)
{
    static_cast<In *>(u)->pos = size_t(n);
    return OPJ_TRUE;
}

struct Out {
    std::vector<uint8_t> b;
    size_t pos = 0;
};

inline OPJ_SIZE_T outWrite(void *buf, OPJ_SIZE_T n, void *u)
{
    Out *o = static_cast<Out *>(u);
    if (o->pos + n > o->b.size())
        o->b.resize(o->pos + n);
    memcpy(o->b.data() + o->pos, buf, n);
    o->pos += n;
    return n;
}

inline OPJ_OFF_T outSkip(OPJ_OFF_T n, void *u)
{
    Out *o = static_cast<Out *>(u);
    o->pos += size_t(n);
    if (o->pos > o->b.size())
        o->b.resize(o->pos);
    return n;
}

inline OPJ_BOOL outSeek(OPJ_OFF_T n, void *u)
{
    static_cast<Out *>(u)->pos = size_t(n);
    return OPJ_TRUE;
}

// The frame's samples (host order) in `out`, two bytes each.
inline bool decode(const std::vector<uint8_t> &cs, std::vector<uint8_t> &out)
{
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t par;
    opj_set_default_decoder_parameters(&par);
    opj_setup_decoder(codec, &par);
    In m{cs.data(), cs.size(), 0};
    opj_stream_t *s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_stream_set_user_data(s, &m, nullptr);
    opj_stream_set_user_data_length(s, cs.size());
    opj_stream_set_read_function(s, inRead);
    opj_stream_set_skip_function(s, inSkip);
    opj_stream_set_seek_function(s, inSeek);
    opj_image_t *img = nullptr;
    bool ok = opj_read_header(s, codec, &img) && opj_decode(codec, s, img) && opj_end_decompress(codec, s);
    if (ok) {
        size_t n = size_t(img->comps[0].w) * img->comps[0].h;
        out.resize(2 * n);
        const OPJ_INT32 *d = img->comps[0].data;
        for (size_t i = 0; i < n; ++i) {
            uint16_t v = uint16_t(d[i]);
            memcpy(&out[2 * i], &v, 2);
        }
    }
    if (img)
        opj_image_destroy(img);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    return ok;
}

// A frame of rows x columns samples (host order) of `precision` bits, unsigned.
inline bool encode(const uint8_t *frame, unsigned rows, unsigned columns, unsigned precision, std::vector<uint8_t> &cs)
{
    opj_image_cmptparm_t cp;
    memset(&cp, 0, sizeof cp);
    cp.dx = cp.dy = 1;
    cp.w = columns;
    cp.h = rows;
    cp.prec = precision;
    opj_image_t *img = opj_image_create(1, &cp, OPJ_CLRSPC_GRAY);
    img->x1 = columns;
    img->y1 = rows;
    size_t n = size_t(rows) * columns;
    uint32_t mask = precision >= 16 ? 0xFFFFu : (1u << precision) - 1;
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        memcpy(&v, frame + 2 * i, 2);
        img->comps[0].data[i] = OPJ_INT32(v & mask);
    }
    opj_cparameters_t par;
    opj_set_default_encoder_parameters(&par);
    par.tcp_numlayers = 1;
    par.cp_disto_alloc = 1;
    par.tcp_rates[0] = 0;
    opj_codec_t *codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &par, img);
    Out o;
    opj_stream_t *s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(s, &o, nullptr);
    opj_stream_set_write_function(s, outWrite);
    opj_stream_set_skip_function(s, outSkip);
    opj_stream_set_seek_function(s, outSeek);
    bool ok = opj_start_compress(codec, img, s) && opj_encode(codec, s) && opj_end_compress(codec, s);
    cs.swap(o.b);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    return ok;
}

} // namespace opj_gray16
