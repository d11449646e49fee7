// Checks the element structure of a data set as its bytes arrive, without
// keeping them: every header whole, every length within its container, every
// sequence and item closed, nothing left over at the end.
#include "internal.h"

#include <zlib.h>

#include <dcmtk/dcmdata/dctag.h>

#include <cstring>

namespace dtk {

namespace {

const uint64_t kUndefined = ~uint64_t(0);
const uint32_t kUndefinedLength = 0xFFFFFFFF;
const uint32_t kItem = 0xFFFEE000, kItemEnd = 0xFFFEE00D, kSequenceEnd = 0xFFFEE0DD;
const uint32_t kPixelData = 0x7FE00010;

bool dictionarySequence(uint32_t tag)
{
    return DcmTag(DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xFFFF))).getEVR() == EVR_SQ;
}

} // namespace

// Whether an explicit VR has the 4-byte length field, as DCMTK's reader
// decides it: a non-standard VR of two capital letters has one too, other
// bytes have the 2-byte field.
bool longVr(char a, char b)
{
    // DCMTK looks a VR name up by a linear search: every header of a walk
    // asks, so each pair's answer is kept (0 not asked yet, 1 short, 2 long).
    static std::atomic<unsigned char> known[65536];
    std::atomic<unsigned char> &k = known[size_t(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b)];
    unsigned char v = k.load(std::memory_order_relaxed);
    if (v == 0) {
        const char name[3] = {a, b, 0};
        v = DcmVR(name).usesExtendedLengthEncoding() ? 2 : 1;
        k.store(v, std::memory_order_relaxed);
    }
    return v == 2;
}

DataSetWalker::DataSetWalker(bool explicitVr, bool bigEndian) : m_bigEndian(bigEndian)
{
    m_frames.push_back({false, false, explicitVr, false, kUndefined});
}

uint32_t DataSetWalker::u32(const unsigned char *b) const
{
    return m_bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                       : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

uint16_t DataSetWalker::u16(const unsigned char *b) const
{
    return m_bigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}

uint64_t DataSetWalker::room() const
{
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it)
        if (it->end != kUndefined)
            return it->end - m_pos;
    return kUndefined;
}

void DataSetWalker::closeFrames()
{
    while (m_frames.size() > 1 && m_frames.back().end != kUndefined) {
        if (m_pos > m_frames.back().end) {
            m_bad = true;
            return;
        }
        if (m_pos < m_frames.back().end)
            return;
        m_frames.pop_back();
    }
}

// Pushes a container whose content starts here, `length` bytes long.
void DataSetWalker::open(bool sequence, bool fragments, bool explicitVr, uint32_t length, bool item)
{
    uint64_t end = kUndefined;
    if (length != kUndefinedLength) {
        if (length > room()) {
            m_bad = true;
            return;
        }
        end = m_pos + length;
    }
    m_frames.push_back({sequence, fragments, explicitVr, item, end});
}

void DataSetWalker::header()
{
    const unsigned char *h = m_head;
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it)
        if (it->end != kUndefined) {
            if (m_pos > it->end) {
                m_bad = true;
                return;
            }
            break;
        }
    Frame top = m_frames.back();
    uint32_t tag = uint32_t(u16(h)) << 16 | u16(h + 2);
    if (top.sequence) {
        uint32_t len = u32(h + 4);
        if (tag == kItem) {
            if (top.fragments) {
                if (len == kUndefinedLength || len > room())
                    m_bad = true;
                else
                    m_skip = len;
            } else {
                open(false, false, top.explicitVr, len, true);
            }
        } else if (tag == kSequenceEnd && top.end == kUndefined && len == 0) {
            m_frames.pop_back();
        } else {
            m_bad = true;
        }
        return;
    }
    if (tag == kItemEnd) {
        if (top.item && top.end == kUndefined && u32(h + 4) == 0)
            m_frames.pop_back();
        else
            m_bad = true;
        return;
    }
    if ((tag >> 16) == 0xFFFE) {
        m_bad = true;
        return;
    }
    // Read up to a tag, the walk ends at the header that reaches it.
    if (m_stopTag != 0 && m_frames.size() == 1 && tag >= m_stopTag) {
        m_stopped = true;
        return;
    }
    // Elements ascend by tag, each once. DCMTK's reader files one that comes
    // out of order in its place (and keeps the first of a repeated one) but
    // goes on reading into the last one when its input pauses within it:
    // the values' bytes become headers. Such a set is read in one piece.
    Frame &here = m_frames.back();
    if (here.any && tag <= here.lastTag) {
        if (m_flaw == NoFlaw) {
            m_flaw = tag == here.lastTag ? GivenTwice : OutOfOrder;
            m_flawAt = m_headAt;
        }
        m_flawSteps += here.count;
        if (++m_flaws > kMaxFlaws || m_flawSteps > kMaxFlawSteps) {
            m_bad = true;
            return;
        }
    } else {
        here.lastTag = tag;
    }
    here.any = true;
    ++here.count;
    uint32_t len;
    bool sequence = false, fragments = false, innerExplicit = top.explicitVr;
    if (top.explicitVr) {
        char a = char(h[4]), b = char(h[5]);
        if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') {
            m_bad = true;
            return;
        }
        len = longVr(a, b) ? u32(h + 8) : u16(h + 6);
        if (a == 'S' && b == 'Q') {
            sequence = true;
        } else if (len == kUndefinedLength) {
            if (a == 'U' && b == 'N') {
                // Content of unknown VR and undefined length is implicit little endian.
                sequence = true;
                innerExplicit = false;
                if (m_bigEndian) {
                    m_bad = true;
                    return;
                }
            } else if ((a == 'O' && (b == 'B' || b == 'W')) && tag == kPixelData) {
                sequence = fragments = true;
            } else {
                m_bad = true;
                return;
            }
        }
    } else {
        len = u32(h + 4);
        sequence = len == kUndefinedLength || dictionarySequence(tag);
    }
    if (sequence)
        open(true, fragments, innerExplicit, len, false);
    else if (len > room())
        m_bad = true;
    else
        m_skip = len;
}

size_t DataSetWalker::headerSize() const
{
    const Frame &top = m_frames.back();
    if (top.sequence || !top.explicitVr || m_have < 6)
        return 8;
    uint32_t tag = uint32_t(u16(m_head)) << 16 | u16(m_head + 2);
    if ((tag >> 16) == 0xFFFE)
        return 8;
    return longVr(char(m_head[4]), char(m_head[5])) ? 12 : 8;
}

void DataSetWalker::feed(const void *data, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (n > 0 && !m_bad && !m_stopped) {
        if (m_skip > 0) {
            size_t k = size_t(std::min<uint64_t>(m_skip, n));
            m_skip -= k;
            m_pos += k;
            p += k;
            n -= k;
            continue;
        }
        if (m_have == 0) {
            closeFrames();
            if (m_bad) {
                m_badAt = m_pos;
                return;
            }
        }
        // A header is taken up to 6 bytes first: the VR tells its size.
        size_t want = m_have < 6 ? 6 : headerSize();
        size_t k = std::min(want - m_have, n);
        memcpy(m_head + m_have, p, k);
        m_have += k;
        m_pos += k;
        p += k;
        n -= k;
        if (m_have >= 6 && m_have == headerSize()) {
            size_t size = m_have;
            m_have = 0;
            m_headAt = m_pos - size;
            header();
            if (m_bad)
                m_badAt = m_pos - size;
        }
    }
}

void DataSetWalker::pass(uint64_t n)
{
    n = std::min(n, valueLeft());
    m_skip -= n;
    m_pos += n;
}

bool DataSetWalker::complete()
{
    if (m_bad || m_stopped || m_skip > 0 || m_have > 0)
        return false;
    closeFrames();
    return !m_bad && m_frames.size() == 1;
}

int flawStatus(DataSetWalker::Flaw flaw)
{
    return flaw == DataSetWalker::GivenTwice ? int(DTK_ELEMENT_GIVEN_TWICE) : int(DTK_ELEMENTS_OUT_OF_ORDER);
}

int breakStatus(const DataSetWalker &walker)
{
    return walker.tooManyFlaws() ? flawStatus(walker.flaw()) : int(DTK_INVALID_DATA_SET);
}

struct InflatingWalker::Stream {
    z_stream z{};
    bool open = false;
};

// Deflated data sets are explicit VR little endian once inflated. They are
// walked before the toolkit reads them, so a declared length beyond the data
// is refused instead of being allocated.
InflatingWalker::InflatingWalker() : m_z(new Stream), m_walker(true, false)
{
    m_z->open = inflateInit2(&m_z->z, -MAX_WBITS) == Z_OK;
    m_rc = m_z->open ? Z_OK : Z_STREAM_ERROR;
}

InflatingWalker::~InflatingWalker()
{
    if (m_z->open)
        inflateEnd(&m_z->z);
}

void InflatingWalker::feed(const char *p, size_t n)
{
    z_stream &z = m_z->z;
    unsigned char out[64 * 1024];
    while (n > 0 && m_rc == Z_OK && !broken()) {
        uInt take = uInt(std::min<size_t>(n, 1u << 30));
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(p));
        z.avail_in = take;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            m_rc = inflate(&z, Z_NO_FLUSH);
            if (m_rc != Z_OK && m_rc != Z_STREAM_END && m_rc != Z_BUF_ERROR)
                return;
            m_walker.feed(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0 && m_rc == Z_OK && !broken());
        if (m_rc == Z_BUF_ERROR)
            m_rc = Z_OK;
        size_t used = take - z.avail_in;
        if (used == 0)
            return; // no progress: the stream ended
        p += used;
        n -= used;
    }
}

bool InflatingWalker::broken() const
{
    return (m_rc != Z_OK && m_rc != Z_STREAM_END) || m_walker.badAt() != ~uint64_t(0);
}

bool InflatingWalker::complete() { return m_rc == Z_STREAM_END && m_walker.complete(); }

int deflatedSetStatus(InflatingWalker &w)
{
    if (!w.complete())
        return breakStatus(w.walker());
    // DCMTK inflates in pieces of its own: its reader would pause within
    // an element out of order.
    if (w.walker().flaw() != DataSetWalker::NoFlaw)
        return flawStatus(w.walker().flaw());
    return DTK_NORMAL_COMPLETION;
}

} // namespace dtk
