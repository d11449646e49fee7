// The layer's frame codecs: JPEG Baseline, Extended (2 & 4) and Lossless
// first order through dcmjpeg's per-frame IJG classes, JPEG 2000 lossless
// and lossy over OpenJPEG. One frame in, one frame out; the data set is
// never touched here.
#include "internal.h"

#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djdijg8.h>
#include <dcmtk/dcmjpeg/djeijg12.h>
#include <dcmtk/dcmjpeg/djeijg16.h>
#include <dcmtk/dcmjpeg/djeijg8.h>
#include <dcmtk/dcmjpeg/djutils.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace dtk {

namespace {

bool startsWith(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

bool isJpeg(int syntax) { return syntax == JPEG_BASELINE || syntax == JPEG_EXTENDED_2_4 || syntax == JPEG_LOSSLESS_HIER_14; }
bool isJ2k(int syntax) { return syntax == JPEG_2000_LOSSLESS_ONLY || syntax == JPEG_2000; }

// What every codec needs of an image; the limits of each syntax.
int checkGeometry(const DTK_IMAGE_INFO &im, bool encoding)
{
    if (!isJpeg(im.syntax) && !isJ2k(im.syntax))
        return DTK_INVALID_TRANSFER_SYNTAX;
    if (im.rows == 0 || im.columns == 0 || im.rows > 0xFFFF || im.columns > 0xFFFF)
        return DTK_UNSUPPORTED_GEOMETRY;
    if (im.bitsAllocated != 8 && im.bitsAllocated != 16)
        return DTK_UNSUPPORTED_GEOMETRY;
    unsigned maxSamples = isJ2k(im.syntax) ? 4 : 3;
    if (im.samplesPerPixel != 1 && (im.samplesPerPixel < 3 || im.samplesPerPixel > maxSamples))
        return DTK_UNSUPPORTED_GEOMETRY;
    if (!encoding)
        return DTK_NORMAL_COMPLETION;
    if (im.bitsStored > 16)
        return DTK_CODEC_BITS_LIMIT;
    if (im.syntax == JPEG_BASELINE && (im.bitsStored > 8 || im.bitsAllocated != 8))
        return DTK_BASELINE_BITS_LIMIT;
    if (im.syntax == JPEG_EXTENDED_2_4 && im.bitsStored > 12)
        return DTK_EXTENDED_BITS_LIMIT;
    if (im.bitsStored == 0 || im.bitsStored > im.bitsAllocated)
        return DTK_UNSUPPORTED_GEOMETRY;
    return DTK_NORMAL_COMPLETION;
}

uint64_t frameBytes(const DTK_IMAGE_INFO &im)
{
    return uint64_t(im.rows) * im.columns * im.samplesPerPixel * (im.bitsAllocated / 8);
}

// Samples of a native frame, interleaved (colour-by-pixel), as unsigned
// values of `bits` bits: a signed value keeps its two's complement bits.
template <class T>
void interleave(const DTK_IMAGE_INFO &im, const void *frame, T *out, unsigned bits)
{
    const T *in = static_cast<const T *>(frame);
    size_t pixels = size_t(im.rows) * im.columns, spp = im.samplesPerPixel;
    T mask = T(bits >= sizeof(T) * 8 ? ~T(0) : T((1u << bits) - 1));
    if (spp > 1 && im.planarConfiguration == 1) {
        for (size_t c = 0; c < spp; ++c)
            for (size_t i = 0; i < pixels; ++i)
                out[i * spp + c] = T(in[c * pixels + i] & mask);
    } else {
        for (size_t i = 0; i < pixels * spp; ++i)
            out[i] = T(in[i] & mask);
    }
}

// Widens samples of `bits` bits back to 16: signed ones by their sign bit.
void signExtend(uint16_t *p, size_t n, unsigned bits)
{
    if (bits == 0 || bits >= 16)
        return;
    uint16_t sign = uint16_t(1u << (bits - 1)), mask = uint16_t((1u << bits) - 1);
    for (size_t i = 0; i < n; ++i) {
        uint16_t v = p[i] & mask;
        p[i] = (v & sign) ? uint16_t(v | ~mask) : v;
    }
}

// ---- JPEG -------------------------------------------------------------------

struct JpegHeader {
    unsigned precision = 0, rows = 0, columns = 0, components = 0;
};

// The frame header (SOFn) of a JPEG stream; false when there is none before
// the first scan or the markers run past the bytes.
bool jpegHeader(const Uint8 *p, size_t n, JpegHeader &h)
{
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return false;
        Uint8 m = p[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
            i += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA)
            return false;
        size_t len = size_t(p[i + 2]) << 8 | p[i + 3];
        if (len < 2 || i + 2 + len > n)
            return false;
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (len < 8)
                return false;
            h.precision = p[i + 4];
            h.rows = unsigned(p[i + 5]) << 8 | p[i + 6];
            h.columns = unsigned(p[i + 7]) << 8 | p[i + 8];
            h.components = p[i + 9];
            return true;
        }
        i += 2 + len;
    }
    return false;
}

const DJCodecParameter &decodeParams()
{
    static const DJCodecParameter p(ECC_lossyRGB, EDC_photometricInterpretation, EUC_never, EPC_default);
    return p;
}

int decodeJpeg(const DTK_IMAGE_INFO &im, const Uint8 *stream, size_t size, Uint8 *frame, uint64_t frameSize)
{
    JpegHeader h;
    if (!jpegHeader(stream, size, h))
        return DTK_CODEC_FAILED;
    // What the stream holds must be what the image says, before a byte is decoded.
    bool wide = im.bitsAllocated == 16;
    if (h.rows != im.rows || h.columns != im.columns || h.components != im.samplesPerPixel || h.precision < 2 ||
        h.precision > 16 || (h.precision > 8) != wide)
        return DTK_FRAME_MISMATCH;
    if (size > 0xFFFFFFFFu || frameSize > 0xFFFFFFFFu)
        return DTK_UNSUPPORTED_GEOMETRY;
    bool ybr = startsWith(im.photometric, "YBR");
    const DJCodecParameter &cp = decodeParams();
    std::unique_ptr<DJDecoder> dec;
    if (h.precision <= 8)
        dec.reset(new DJDecompressIJG8Bit(cp, ybr));
    else if (h.precision <= 12)
        dec.reset(new DJDecompressIJG12Bit(cp, ybr));
    else
        dec.reset(new DJDecompressIJG16Bit(cp, ybr));
    if (dec->init().bad())
        return DTK_CODEC_FAILED;
    // The decoder reads from a buffer it may not change; it gets a copy.
    std::vector<Uint8> in(stream, stream + size);
    OFCondition c = dec->decode(in.data(), Uint32(size), frame, Uint32(frameSize), im.pixelRepresentation == 1);
    if (c.bad())
        return DTK_CODEC_FAILED;
    if (wide && im.pixelRepresentation == 1 && h.precision < 16)
        signExtend(reinterpret_cast<uint16_t *>(frame), size_t(frameSize / 2), std::min(h.precision, im.bitsStored));
    return DTK_NORMAL_COMPLETION;
}

EP_Interpretation interpretationOf(const DTK_IMAGE_INFO &im)
{
    const char *pi = im.photometric;
    if (!strcmp(pi, "MONOCHROME1"))
        return EPI_Monochrome1;
    if (!strcmp(pi, "MONOCHROME2"))
        return EPI_Monochrome2;
    if (!strcmp(pi, "RGB"))
        return EPI_RGB;
    if (!strcmp(pi, "YBR_FULL"))
        return EPI_YBR_Full;
    if (!strcmp(pi, "YBR_FULL_422"))
        return EPI_YBR_Full_422;
    if (!strcmp(pi, "PALETTE COLOR"))
        return EPI_PaletteColor;
    if (!*pi)
        return im.samplesPerPixel == 1 ? EPI_Monochrome2 : EPI_RGB;
    return EPI_Unknown;
}

int encodeJpeg(const DTK_IMAGE_INFO &im, const void *frame, int quality, void *sink, DtkCodecOutput output)
{
    EP_Interpretation pi = interpretationOf(im);
    if (pi == EPI_Unknown)
        return DTK_UNSUPPORTED_GEOMETRY;
    // Samples are encoded as the photometric interpretation names them.
    DJCodecParameter cp(ECC_lossyRGB, EDC_photometricInterpretation, EUC_never, EPC_default, OFFalse, OFFalse,
                        OFFalse, OFFalse, 0, 0, 0, OFTrue, pi == EPI_YBR_Full_422 ? ESS_422 : ESS_444);
    bool lossless = im.syntax == JPEG_LOSSLESS_HIER_14;
    EJ_Mode mode = lossless ? EJM_lossless : im.syntax == JPEG_BASELINE ? EJM_baseline : EJM_sequential;
    std::unique_ptr<DJEncoder> enc;
    size_t samples = size_t(im.rows) * im.columns * im.samplesPerPixel;
    Uint8 *to = nullptr;
    Uint32 length = 0;
    OFCondition c;
    Uint16 cols = Uint16(im.columns), rows = Uint16(im.rows), spp = Uint16(im.samplesPerPixel);
    if (im.bitsAllocated == 8) {
        if (lossless)
            enc.reset(new DJCompressIJG8Bit(cp, mode, 1, 0));
        else
            enc.reset(new DJCompressIJG8Bit(cp, mode, Uint8(quality)));
        std::vector<Uint8> buf(samples);
        interleave<Uint8>(im, frame, buf.data(), 8);
        c = enc->encode(cols, rows, pi, spp, buf.data(), to, length);
    } else {
        // Lossless keeps all 16 bits; Extended holds 12.
        unsigned bits = lossless ? 16 : im.bitsStored;
        if (lossless)
            enc.reset(new DJCompressIJG16Bit(cp, mode, 1, 0));
        else
            enc.reset(new DJCompressIJG12Bit(cp, mode, Uint8(quality)));
        std::vector<Uint16> buf(samples);
        interleave<Uint16>(im, frame, buf.data(), bits);
        c = enc->encode(cols, rows, pi, spp, buf.data(), to, length);
    }
    std::unique_ptr<Uint8[]> owned(to);
    if (c.bad() || !to)
        return DTK_CODEC_FAILED;
    return output(sink, to, length);
}

// ---- JPEG 2000 --------------------------------------------------------------

void quiet(const char *, void *) {}

struct MemIn {
    const Uint8 *p;
    size_t n, pos;
};

OPJ_SIZE_T memRead(void *buf, OPJ_SIZE_T n, void *user)
{
    MemIn *m = static_cast<MemIn *>(user);
    if (m->pos >= m->n)
        return OPJ_SIZE_T(-1);
    size_t k = std::min<size_t>(n, m->n - m->pos);
    memcpy(buf, m->p + m->pos, k);
    m->pos += k;
    return k;
}

OPJ_OFF_T memSkip(OPJ_OFF_T n, void *user)
{
    MemIn *m = static_cast<MemIn *>(user);
    if (n < 0) {
        OPJ_OFF_T back = std::min<OPJ_OFF_T>(-n, OPJ_OFF_T(m->pos));
        m->pos -= size_t(back);
        return -back;
    }
    OPJ_OFF_T k = std::min<OPJ_OFF_T>(n, OPJ_OFF_T(m->n - std::min(m->pos, m->n)));
    m->pos += size_t(k);
    return k;
}

OPJ_BOOL memSeek(OPJ_OFF_T n, void *user)
{
    MemIn *m = static_cast<MemIn *>(user);
    if (n < 0 || uint64_t(n) > m->n)
        return OPJ_FALSE;
    m->pos = size_t(n);
    return OPJ_TRUE;
}

struct MemOut {
    std::vector<Uint8> bytes;
    size_t pos = 0;
};

OPJ_SIZE_T memWrite(void *buf, OPJ_SIZE_T n, void *user)
{
    MemOut *m = static_cast<MemOut *>(user);
    if (m->pos + n > m->bytes.size())
        m->bytes.resize(m->pos + n);
    memcpy(m->bytes.data() + m->pos, buf, n);
    m->pos += n;
    return n;
}

OPJ_OFF_T memOutSkip(OPJ_OFF_T n, void *user)
{
    MemOut *m = static_cast<MemOut *>(user);
    if (n < 0 && OPJ_OFF_T(m->pos) < -n)
        return -1;
    m->pos = size_t(OPJ_OFF_T(m->pos) + n);
    if (m->pos > m->bytes.size())
        m->bytes.resize(m->pos);
    return n;
}

OPJ_BOOL memOutSeek(OPJ_OFF_T n, void *user)
{
    MemOut *m = static_cast<MemOut *>(user);
    if (n < 0)
        return OPJ_FALSE;
    m->pos = size_t(n);
    if (m->pos > m->bytes.size())
        m->bytes.resize(m->pos);
    return OPJ_TRUE;
}

struct OpjGuard {
    opj_codec_t *codec = nullptr;
    opj_stream_t *stream = nullptr;
    opj_image_t *image = nullptr;
    ~OpjGuard()
    {
        if (image)
            opj_image_destroy(image);
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
    }
};

void silence(opj_codec_t *codec)
{
    opj_set_info_handler(codec, quiet, nullptr);
    opj_set_warning_handler(codec, quiet, nullptr);
    opj_set_error_handler(codec, quiet, nullptr);
}

// Every component as the image says: size, no subsampling, a precision its samples hold.
bool j2kMatches(const DTK_IMAGE_INFO &im, const opj_image_t *img, bool decoded)
{
    if (img->numcomps != im.samplesPerPixel || img->x1 < img->x0 || img->y1 < img->y0 ||
        img->x1 - img->x0 != im.columns || img->y1 - img->y0 != im.rows)
        return false;
    for (unsigned c = 0; c < img->numcomps; ++c) {
        const opj_image_comp_t &k = img->comps[c];
        if (k.dx != 1 || k.dy != 1 || k.prec < 1 || k.prec > im.bitsAllocated || (k.prec > 8) != (im.bitsAllocated == 16))
            return false;
        if (decoded && (k.w != im.columns || k.h != im.rows || !k.data))
            return false;
    }
    return true;
}

int decodeJ2k(const DTK_IMAGE_INFO &im, const Uint8 *stream, size_t size, Uint8 *frame)
{
    static const Uint8 kJp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    bool jp2 = size >= sizeof kJp2 && memcmp(stream, kJp2, sizeof kJp2) == 0;
    OpjGuard g;
    g.codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    if (!g.codec)
        return DTK_SYSTEM_ERROR;
    silence(g.codec);
    opj_dparameters_t par;
    opj_set_default_decoder_parameters(&par);
    if (!opj_setup_decoder(g.codec, &par))
        return DTK_CODEC_FAILED;
    MemIn in{stream, size, 0};
    g.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!g.stream)
        return DTK_SYSTEM_ERROR;
    opj_stream_set_user_data(g.stream, &in, nullptr);
    opj_stream_set_user_data_length(g.stream, size);
    opj_stream_set_read_function(g.stream, memRead);
    opj_stream_set_skip_function(g.stream, memSkip);
    opj_stream_set_seek_function(g.stream, memSeek);
    if (!opj_read_header(g.stream, g.codec, &g.image) || !g.image)
        return DTK_CODEC_FAILED;
    // Checked before anything is decoded (OpenJPEG allocates what the header says).
    if (!j2kMatches(im, g.image, false))
        return DTK_FRAME_MISMATCH;
    if (!opj_decode(g.codec, g.stream, g.image) || !opj_end_decompress(g.codec, g.stream))
        return DTK_CODEC_FAILED;
    if (!j2kMatches(im, g.image, true))
        return DTK_FRAME_MISMATCH;
    // Without the stream's own transform, YBR_FULL samples are made RGB here.
    bool ybr = im.samplesPerPixel == 3 && im.bitsAllocated == 8 &&
               (!strcmp(im.photometric, "YBR_FULL") || !strcmp(im.photometric, "YBR_FULL_422"));
    if (ybr) {
        opj_codestream_info_v2_t *info = opj_get_cstr_info(g.codec);
        ybr = info && info->m_default_tile_info.mct == 0;
        opj_destroy_cstr_info(&info);
    }
    size_t pixels = size_t(im.rows) * im.columns, spp = im.samplesPerPixel;
    if (ybr) {
        const OPJ_INT32 *y = g.image->comps[0].data, *cb = g.image->comps[1].data, *cr = g.image->comps[2].data;
        auto clip = [](double v) { return Uint8(v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5)); };
        for (size_t i = 0; i < pixels; ++i) {
            double l = y[i], b = cb[i] - 128.0, r = cr[i] - 128.0;
            frame[3 * i] = clip(l + 1.402 * r);
            frame[3 * i + 1] = clip(l - 0.344136 * b - 0.714136 * r);
            frame[3 * i + 2] = clip(l + 1.772 * b);
        }
    } else if (im.bitsAllocated == 8) {
        for (size_t c = 0; c < spp; ++c) {
            const OPJ_INT32 *d = g.image->comps[c].data;
            for (size_t i = 0; i < pixels; ++i)
                frame[i * spp + c] = Uint8(d[i]);
        }
    } else {
        for (size_t c = 0; c < spp; ++c) {
            const OPJ_INT32 *d = g.image->comps[c].data;
            for (size_t i = 0; i < pixels; ++i) {
                uint16_t v = uint16_t(d[i]);
                memcpy(frame + 2 * (i * spp + c), &v, 2);
            }
        }
    }
    return DTK_NORMAL_COMPLETION;
}

int encodeJ2k(const DTK_IMAGE_INFO &im, const void *frame, double ratio, void *sink, DtkCodecOutput output)
{
    bool lossy = im.syntax == JPEG_2000;
    size_t pixels = size_t(im.rows) * im.columns, spp = im.samplesPerPixel;
    std::vector<opj_image_cmptparm_t> cp(spp);
    for (auto &k : cp) {
        memset(&k, 0, sizeof k);
        k.dx = k.dy = 1;
        k.w = im.columns;
        k.h = im.rows;
        k.prec = im.bitsStored;
        k.sgnd = im.pixelRepresentation == 1;
    }
    OpjGuard g;
    g.image = opj_image_create(OPJ_UINT32(spp), cp.data(), spp == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!g.image)
        return DTK_SYSTEM_ERROR;
    g.image->x0 = g.image->y0 = 0;
    g.image->x1 = im.columns;
    g.image->y1 = im.rows;
    unsigned bits = im.bitsStored;
    bool sgnd = im.pixelRepresentation == 1;
    auto value = [&](uint32_t raw) -> OPJ_INT32 {
        uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
        uint32_t v = raw & mask;
        if (sgnd && (v & (1u << (bits - 1))))
            return OPJ_INT32(v) - OPJ_INT32(1u << bits);
        return OPJ_INT32(v);
    };
    bool planar = spp > 1 && im.planarConfiguration == 1;
    const Uint8 *in8 = static_cast<const Uint8 *>(frame);
    for (size_t c = 0; c < spp; ++c) {
        OPJ_INT32 *d = g.image->comps[c].data;
        for (size_t i = 0; i < pixels; ++i) {
            size_t at = planar ? c * pixels + i : i * spp + c;
            uint32_t raw;
            if (im.bitsAllocated == 8) {
                raw = in8[at];
            } else {
                uint16_t v;
                memcpy(&v, in8 + 2 * at, 2);
                raw = v;
            }
            d[i] = value(raw);
        }
    }
    opj_cparameters_t par;
    opj_set_default_encoder_parameters(&par);
    par.tcp_numlayers = 1;
    par.cp_disto_alloc = 1;
    par.tcp_rates[0] = lossy ? float(ratio) : 0.0f;
    par.irreversible = lossy ? 1 : 0;
    // RGB and monochrome untransformed; the YBR_RCT / YBR_ICT models name the transform.
    par.tcp_mct = spp == 3 && (!strcmp(im.photometric, "YBR_RCT") || !strcmp(im.photometric, "YBR_ICT")) ? 1 : 0;
    unsigned smallest = std::min(im.rows, im.columns);
    while (par.numresolution > 1 && (1u << (par.numresolution - 1)) > smallest)
        --par.numresolution;
    g.codec = opj_create_compress(OPJ_CODEC_J2K);
    if (!g.codec)
        return DTK_SYSTEM_ERROR;
    silence(g.codec);
    if (!opj_setup_encoder(g.codec, &par, g.image))
        return DTK_CODEC_FAILED;
    MemOut out;
    g.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!g.stream)
        return DTK_SYSTEM_ERROR;
    opj_stream_set_user_data(g.stream, &out, nullptr);
    opj_stream_set_write_function(g.stream, memWrite);
    opj_stream_set_skip_function(g.stream, memOutSkip);
    opj_stream_set_seek_function(g.stream, memOutSeek);
    if (!opj_start_compress(g.codec, g.image, g.stream) || !opj_encode(g.codec, g.stream) ||
        !opj_end_compress(g.codec, g.stream))
        return DTK_CODEC_FAILED;
    return output(sink, out.bytes.data(), out.bytes.size());
}

} // namespace

} // namespace dtk

using namespace dtk;

extern "C" {

int MC_Standard_Decompressor(int, const DTK_IMAGE_INFO *image, const void *stream, unsigned long size, void *frame,
                             unsigned long frameSize)
{
    if (!image || !frame || (!stream && size))
        return DTK_INVALID_ARGUMENT;
    int st = checkGeometry(*image, false);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (frameBytes(*image) != frameSize)
        return DTK_FRAME_LENGTH;
    const Uint8 *in = static_cast<const Uint8 *>(stream);
    Uint8 *out = static_cast<Uint8 *>(frame);
    if (isJpeg(image->syntax))
        return decodeJpeg(*image, in, size, out, frameSize);
    return decodeJ2k(*image, in, size, out);
}

int MC_Standard_Compressor(int, const DTK_IMAGE_INFO *image, const void *frame, unsigned long size, void *sink,
                           DtkCodecOutput output)
{
    if (!image || !frame || !output)
        return DTK_INVALID_ARGUMENT;
    int st = checkGeometry(*image, true);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (frameBytes(*image) != size)
        return DTK_FRAME_LENGTH;
    int quality;
    double ratio;
    {
        std::lock_guard<std::mutex> g(lib().lock);
        quality = lib().cfg.jpegQuality;
        ratio = lib().cfg.jpeg2000Ratio;
    }
    if (isJpeg(image->syntax))
        return encodeJpeg(*image, frame, quality, sink, output);
    return encodeJ2k(*image, frame, ratio, sink, output);
}

} // extern "C"
