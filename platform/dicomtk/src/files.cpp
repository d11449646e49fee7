// Files and messages made by the caller: created empty or for a service,
// read from DICOM bytes or from a bare data set through the caller's chunk
// callback, renamed.
#include "internal.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dtk {

namespace {

const size_t kPreamble = 128;
// A meta group larger than this is not one.
const size_t kMetaMax = 1024 * 1024;

// The caller's chunks, one at a time.
class Source {
public:
    Source(char *name, void *user, DtkReadCallback cb) : m_name(name), m_user(user), m_cb(cb) {}
    bool done() const { return m_done; }
    int next(const char *&p, size_t &n)
    {
        p = nullptr;
        n = 0;
        if (m_done)
            return DTK_NORMAL_COMPLETION;
        int size = 0, last = 0;
        void *data = nullptr;
        int r = m_cb(m_name, m_user, &size, &data, m_first ? 1 : 0, &last);
        m_first = false;
        if (r != DTK_NORMAL_COMPLETION || size < 0 || (size > 0 && !data))
            return DTK_CALLBACK_CANNOT_COMPLY;
        p = static_cast<const char *>(data);
        n = size_t(size);
        m_done = last != 0;
        return DTK_NORMAL_COMPLETION;
    }

private:
    char *m_name;
    void *m_user;
    DtkReadCallback m_cb;
    bool m_first = true, m_done = false;
};

// A buffer stream whose large values DCMTK leaves in the file they came
// from, at the data set's offset there plus the stream's position: they are
// read again, piece by piece, only when written. DCMTK expects such a value
// skipped at once; what the buffers do not hold yet is dropped from the
// next ones (the walk has checked the value lies within the data).
class FileBackedStream : public DcmInputBufferStream {
public:
    DcmInputStreamFactory *newFactory() const override
    {
        if (m_file.empty())
            return nullptr;
        return new DcmInputFileStreamFactory(OFFilename(m_file.c_str()), m_base + tell());
    }
    offile_off_t tell() const override { return DcmInputBufferStream::tell() + m_owed + m_passed; }
    offile_off_t skip(offile_off_t n) override
    {
        offile_off_t done = DcmInputBufferStream::skip(n);
        if (m_file.empty())
            return done;
        m_owed += n - done;
        return n;
    }
    void setBuffer(const void *buf, offile_off_t len) override
    {
        DcmInputBufferStream::setBuffer(buf, len);
        if (m_owed > 0)
            m_owed -= DcmInputBufferStream::skip(std::min(m_owed, avail()));
    }
    void backBy(const std::string &file, offile_off_t base)
    {
        m_file = file;
        m_base = base;
    }
    offile_off_t owed() const { return m_owed; }
    // `n` of the owed bytes will never come: the reader passed over them.
    void pass(offile_off_t n)
    {
        n = std::min(n, m_owed);
        m_owed -= n;
        m_passed += n;
    }

private:
    std::string m_file;
    offile_off_t m_base = 0;
    offile_off_t m_owed = 0;   // bytes skipped that no buffer has held yet
    offile_off_t m_passed = 0; // owed bytes no buffer will hold
};

// Parses a data set from pieces as they come.
class Feeder {
public:
    Feeder(DcmDataset &ds, E_TransferSyntax xfer, const DcmTagKey &stop) : m_ds(ds), m_xfer(xfer), m_stop(stop)
    {
        m_ds.transferInit();
    }
    // Values over DCMTK's read length stay in `file`, where the data set starts at `base`.
    void leaveLargeValuesIn(const std::string &file, offile_off_t base) { m_in.backBy(file, base); }
    ~Feeder() { m_ds.transferEnd(); }
    // False once the parse is over (see status()).
    bool feed(const char *p, size_t n, bool eos)
    {
        if (n > 0) {
            m_in.setBuffer(p, offile_off_t(n));
            m_lastByte = static_cast<unsigned char>(p[n - 1]);
        }
        if (eos) {
            m_in.setEos();
            m_eos = true;
        }
        m_c = m_ds.readUntilTag(m_in, m_xfer, EGL_noChange, DCM_MaxReadLength, m_stop);
        bool more = m_c == EC_StreamNotifyClient && !m_eos;
        if (n > 0 && (more || !eos))
            m_in.releaseBuffer();
        return more;
    }
    // The parse's outcome once the input ended. A single zero byte left
    // over is the pad of an odd-length file, not an element.
    OFCondition status()
    {
        if (m_c == EC_StreamNotifyClient && m_eos)
            return m_in.avail() == 1 && m_lastByte == 0 ? EC_Normal : EC_InvalidStream;
        return m_c;
    }
    bool ended() const { return m_eos; }
    // Bytes of a value left in the file that the next buffers would only drop.
    uint64_t owed() const { return uint64_t(m_in.owed()); }
    void pass(uint64_t n) { m_in.pass(offile_off_t(n)); }

private:
    DcmDataset &m_ds;
    E_TransferSyntax m_xfer;
    DcmTagKey m_stop;
    FileBackedStream m_in;
    OFCondition m_c = EC_StreamNotifyClient;
    bool m_eos = false;
    unsigned char m_lastByte = 1;
};

// Follows the structure of a data set; with `padded`, one zero byte after
// the last element of an odd-length file is allowed.
class Checker {
public:
    Checker(E_TransferSyntax xfer, bool padded)
        : m_walker(DcmXfer(xfer).isExplicitVR(), DcmXfer(xfer).getByteOrder() == EBO_BigEndian), m_padded(padded)
    {
    }
    void feed(const char *p, size_t n)
    {
        if (n == 0)
            return;
        if (m_held)
            m_walker.feed(&m_last, 1);
        m_walker.feed(p, n - 1);
        m_last = p[n - 1];
        m_held = true;
    }
    void bound(uint64_t length) { m_walker.bound(length); }
    void stopAt(const DcmTagKey &stop) { m_walker.stopAt(uint32_t(stop.getGroup()) << 16 | stop.getElement()); }
    bool stopped() const { return m_walker.stopped(); }
    // Whether the walk stops at the stop tag once the byte held back is
    // taken too (the data ended with the stop tag's header).
    bool stopsWithHeld() const
    {
        if (!m_held || m_walker.stopped())
            return m_walker.stopped();
        DataSetWalker w = m_walker;
        w.feed(&m_last, 1);
        return w.stopped();
    }
    // The bytes the walk took (up to the end of the stop tag's header once stopped).
    uint64_t position() const { return m_walker.position(); }
    uint64_t badAt() const { return m_walker.badAt(); }
    DataSetWalker::Flaw flaw() const { return m_walker.flaw(); }
    int breakStatus() const { return dtk::breakStatus(m_walker); }
    // Value bytes after those fed (the held byte counts as fed).
    uint64_t valueLeft() const
    {
        uint64_t left = m_walker.valueLeft(), held = m_held ? 1 : 0;
        return left > held ? left - held : 0;
    }
    // Passes over `n` value bytes (at most valueLeft()) without their contents.
    void pass(uint64_t n)
    {
        if (m_held)
            m_walker.feed(&m_last, 1);
        m_held = false;
        m_walker.pass(n);
    }
    bool complete()
    {
        if (!m_held)
            return m_walker.complete();
        DataSetWalker whole = m_walker;
        whole.feed(&m_last, 1);
        m_held = false;
        return whole.complete() || (m_padded && m_last == 0 && m_walker.complete());
    }

private:
    DataSetWalker m_walker;
    bool m_padded;
    bool m_held = false;
    char m_last = 0;
};

// The tag of the element read last, for the caller's error report.
unsigned long lastTagOf(DcmItem &item)
{
    unsigned long n = item.card();
    if (n == 0)
        return 0;
    DcmElement *e = item.getElement(n - 1);
    return e ? (unsigned long)(e->getGTag()) << 16 | e->getETag() : 0;
}

// Offset after the meta group that starts at `from` in `b`: 0 when more
// bytes are needed, -1 when it is not a meta group.
long metaEnd(const std::vector<char> &b, size_t from, bool eof)
{
    size_t pos = from;
    // The group length, when it comes first, must match the elements.
    long declared = -1;
    if (b.size() >= from + 12) {
        const unsigned char *h = reinterpret_cast<const unsigned char *>(b.data() + from);
        if (h[0] == 0x02 && h[1] == 0 && h[2] == 0 && h[3] == 0 && h[4] == 'U' && h[5] == 'L' && h[6] == 4 &&
            h[7] == 0) {
            uint32_t len = uint32_t(h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24);
            if (len > kMetaMax)
                return -1;
            declared = long(from + 12 + len);
        }
    } else if (!eof) {
        return 0;
    }
    for (;;) {
        if (declared >= 0 && pos >= size_t(declared)) {
            if (pos != size_t(declared))
                return -1;
            // The last element's value may not have arrived yet.
            return b.size() >= pos ? declared : eof ? -1 : 0;
        }
        if (pos - from > kMetaMax)
            return -1;
        if (b.size() < pos + 8)
            return eof ? (b.size() == pos && declared < 0 ? long(pos) : -1) : 0;
        const unsigned char *h = reinterpret_cast<const unsigned char *>(b.data() + pos);
        uint16_t group = uint16_t(h[0] | h[1] << 8);
        if (group != 0x0002)
            return declared < 0 ? long(pos) : -1;
        char vr[2] = {char(h[4]), char(h[5])};
        uint64_t len;
        size_t head;
        if (longVr(vr[0], vr[1])) {
            if (b.size() < pos + 12)
                return eof ? -1 : 0;
            len = uint32_t(h[8] | h[9] << 8 | h[10] << 16 | uint32_t(h[11]) << 24);
            head = 12;
        } else {
            len = uint16_t(h[6] | h[7] << 8);
            head = 8;
        }
        if (len == 0xFFFFFFFF || len > kMetaMax)
            return -1;
        pos += head + size_t(len);
    }
}

std::string trimUid(const char *s)
{
    std::string u = s ? s : "";
    while (!u.empty() && (u.back() == ' ' || u.back() == '\0'))
        u.pop_back();
    return u;
}

int newFile(int *fileId, const char *fileName, Kind kind, const char *serviceName, int command)
{
    auto f = std::make_shared<Data>(kind);
    f->file.reset(new DcmFileFormat());
    if (fileName)
        f->fileName = fileName;
    if (serviceName)
        f->serviceName = serviceName;
    f->command = command;
    int id = table().add(f);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    *fileId = id;
    return DTK_NORMAL_COMPLETION;
}

// The size of the file a name gives, when it names a regular file.
const uint64_t kUnknownSize = ~uint64_t(0);
uint64_t sizeOfFile(const std::string &name)
{
    struct stat st;
    if (name.empty() || name[0] == '~' || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kUnknownSize;
    return uint64_t(st.st_size);
}

// Device, inode, size and change time of a file: a file rewritten in
// any way gets another stamp.
void stampFrom(const struct stat &st, uint64_t (&stamp)[5])
{
    const uint64_t now[5] = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                             uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec)};
    std::copy(now, now + 5, stamp);
}

bool stampOf(const std::string &name, uint64_t (&stamp)[5])
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return false;
    stampFrom(st, stamp);
    return true;
}

// DCMTK parses the first `usable` bytes of gathered data, the input ending there.
void feedGathered(Feeder &df, const RawBytes &raw, uint64_t usable)
{
    bool more = true;
    for (size_t i = 0, at = 0; more && i < raw.chunks() && at < usable; at += raw.chunkSize(i), ++i) {
        size_t n = size_t(std::min<uint64_t>(raw.chunkSize(i), usable - at));
        more = df.feed(raw.chunk(i), n, at + n >= usable);
    }
    if (more)
        df.feed(nullptr, 0, true); // nothing usable at all
}

// A data set with elements out of order (or given twice): DCMTK parses the
// first `usable` bytes of gathered data in one piece, never pausing within
// an element (see DataSetWalker::flaw).
void feedOnePiece(Feeder &df, RawBytes &raw, uint64_t usable)
{
    if (raw.chunks() <= 1) {
        feedGathered(df, raw, usable);
        return;
    }
    std::vector<char> whole(static_cast<size_t>(usable));
    for (size_t i = 0, at = 0; i < raw.chunks() && at < usable; at += raw.chunkSize(i), ++i)
        memcpy(whole.data() + at, raw.chunk(i), size_t(std::min<uint64_t>(raw.chunkSize(i), usable - at)));
    raw.clear();
    df.feed(whole.data(), whole.size(), true);
}

// The rest of a file whose values stay in it, read here rather than
// through the caller's callback, so that those values can be passed over:
// they are read once, when sent.
class BackingReader {
public:
    // False unless `name` is still the file the stamp describes.
    bool open(const std::string &name, const uint64_t (&stamp)[5], uint64_t offset)
    {
        m_fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        if (m_fd < 0 || fstat(m_fd, &st) != 0)
            return false;
        uint64_t now[5];
        stampFrom(st, now);
        if (!std::equal(stamp, stamp + 5, now))
            return false;
        m_size = stamp[2];
        m_off = offset;
        return true;
    }
    ~BackingReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool done() const { return m_off >= m_size; }
    void pass(uint64_t n) { m_off += n; }
    // A file shorter than its stamp said has changed: the data set is not
    // what was checked.
    int next(const char *&p, size_t &n)
    {
        p = nullptr;
        n = 0;
        if (done())
            return DTK_NORMAL_COMPLETION;
        if (m_buf.empty())
            m_buf.resize(kPiece);
        ssize_t got;
        do
            got = pread(m_fd, m_buf.data(), size_t(std::min<uint64_t>(kPiece, m_size - m_off)), off_t(m_off));
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return got < 0 ? DTK_CALLBACK_CANNOT_COMPLY : DTK_INVALID_DATA_SET;
        m_off += uint64_t(got);
        p = m_buf.data();
        n = size_t(got);
        return DTK_NORMAL_COMPLETION;
    }

private:
    static constexpr size_t kPiece = 512 * 1024;
    int m_fd = -1;
    uint64_t m_off = 0, m_size = 0;
    std::vector<char> m_buf;
};

// Parses a data set of at most `length` bytes as its chunks come (the first
// ones in `head` from `from` on), each chunk walked before DCMTK sees it.
// With `backing`, values over DCMTK's read length stay in that file, whose
// stamp is `stamp`; the rest of it is then read here and those values are
// passed over.
int streamDataSet(Source &src, std::vector<char> &head, size_t from, DcmDataset &ds, E_TransferSyntax xfer,
                  uint64_t length, unsigned long *errorTag, const std::string *backing, const uint64_t (&stamp)[5])
{
    Checker checker(xfer, true);
    checker.bound(length);
    Feeder df(ds, xfer, DCM_UndefinedTagKey);
    BackingReader reader;
    bool direct = false;
    if (backing) {
        df.leaveLargeValuesIn(*backing, offile_off_t(from));
        // The head came from the file's start; the rest follows it there.
        direct = reader.open(*backing, stamp, head.size());
    }
    // DCMTK gets only bytes the walk has taken: the walk holds back each
    // chunk's last byte (an odd file's pad, perhaps), and so DCMTK gets it
    // with the next chunk, or at the end once the walk has judged the whole.
    // A header DCMTK completed first would have its length allocated unchecked.
    bool broken = false, judged = false, whole = false, carrying = false;
    char carry = 0;
    // From the first element out of order (or given twice) on, the rest is
    // gathered, walked as it comes, and DCMTK gets it in one piece: it has
    // been given nothing of that element's value yet (see DataSetWalker::flaw).
    bool gathering = false;
    std::vector<char> rest;
    uint64_t seen = 0; // bytes of the data set read or passed over
    auto step = [&](const char *p, size_t n, bool eos) {
        seen += n;
        checker.feed(p, n);
        if (checker.badAt() != ~uint64_t(0)) {
            broken = true;
            return false;
        }
        if (eos) {
            judged = true;
            whole = checker.complete();
            if (!whole) {
                broken = true;
                return false;
            }
        }
        if (!gathering && checker.flaw() != DataSetWalker::NoFlaw) {
            gathering = true;
            // Room for the rest of a small set; a large one grows as it
            // proves sound (what the file's size promises may be junk).
            rest.reserve(size_t(std::min<uint64_t>(length > seen ? length - seen : 0, 16u << 20)) + n + 1);
            if (carrying)
                rest.push_back(carry);
            carrying = false;
        }
        if (gathering) {
            rest.insert(rest.end(), p, p + n);
            if (eos)
                df.feed(rest.data(), rest.size(), true);
            return !eos;
        }
        size_t give = eos || n == 0 ? n : n - 1;
        if (carrying) {
            carrying = false;
            bool last = eos && give == 0;
            if (!df.feed(&carry, 1, last) || last)
                return false;
        }
        bool more = give > 0 || eos ? df.feed(p, give, eos) : true;
        if (!eos && n > 0) {
            carry = p[n - 1];
            carrying = true;
        }
        return more;
    };
    bool more = step(head.data() + from, head.size() - from, direct ? reader.done() : src.done());
    head.clear();
    head.shrink_to_fit();
    while (more) {
        const char *p;
        size_t n;
        int st;
        bool eos;
        if (direct) {
            // What both the walk and DCMTK would only skip is not read: the
            // walk ignores a value's contents and DCMTK drops what it owes.
            // The byte held back lies within that value and goes first.
            uint64_t owed = df.owed(), held = carrying ? 1 : 0;
            uint64_t k = owed > held && !gathering ? std::min(checker.valueLeft(), owed - held) : 0;
            if (k > 0) {
                seen += k;
                if (carrying) {
                    carrying = false;
                    if (!df.feed(&carry, 1, false))
                        break;
                }
                checker.pass(k);
                df.pass(k);
                reader.pass(k);
            }
            st = reader.next(p, n);
            eos = reader.done();
        } else {
            st = src.next(p, n);
            eos = src.done();
        }
        if (st != DTK_NORMAL_COMPLETION)
            return st;
        more = step(p, n, eos);
    }
    bool stopped = !broken && df.status().good() && !df.ended();
    if (broken || df.status().bad() || (!stopped && !(judged ? whole : checker.complete()))) {
        if (errorTag)
            *errorTag = lastTagOf(ds);
        return checker.breakStatus();
    }
    return DTK_NORMAL_COMPLETION;
}

int openFile(int fileId, void *user, const DcmTagKey &stop, unsigned long *errorTag, DtkReadCallback callback,
             bool toSend = false)
{
    if (!callback)
        return DTK_INVALID_ARGUMENT;
    if (errorTag)
        *errorTag = 0;
    int st;
    auto f = lookup<Data>(fileId, Kind::File, st);
    if (!f)
        return st;
    std::vector<char> name(f->fileName.begin(), f->fileName.end());
    name.push_back(0);
    Source src(name.data(), user, callback);

    // The preamble, "DICM" and the meta group, gathered whole.
    std::vector<char> head;
    long end = 0;
    while (end == 0) {
        const char *p;
        size_t n;
        if ((st = src.next(p, n)) != DTK_NORMAL_COMPLETION)
            return st;
        head.insert(head.end(), p, p + n);
        if (head.size() >= kPreamble + 4 && memcmp(head.data() + kPreamble, "DICM", 4) != 0)
            return DTK_INVALID_DICM_PREFIX;
        if (head.size() < kPreamble + 4) {
            if (src.done())
                return DTK_INVALID_DICM_PREFIX;
            continue;
        }
        end = metaEnd(head, kPreamble + 4, src.done());
    }
    if (end < 0)
        return DTK_INVALID_DATA_SET;

    std::unique_ptr<DcmFileFormat> file(new DcmFileFormat());
    {
        DcmDataset meta;
        Feeder mf(meta, EXS_LittleEndianExplicit, DCM_UndefinedTagKey);
        mf.feed(head.data() + kPreamble + 4, size_t(end) - kPreamble - 4, true);
        if (mf.status().bad())
            return DTK_INVALID_DATA_SET;
        DcmMetaInfo *mi = file->getMetaInfo();
        while (DcmElement *e = meta.remove(0UL))
            mi->insert(e, OFTrue);
    }
    const char *tsUid = nullptr;
    file->getMetaInfo()->findAndGetString(DCM_TransferSyntaxUID, tsUid);
    std::string uid = trimUid(tsUid);
    E_TransferSyntax xfer = uid.empty() ? EXS_Unknown : DcmXfer(uid.c_str()).getXfer();
    if (xfer == EXS_Unknown)
        return DTK_INVALID_TRANSFER_SYNTAX;

    DcmDataset &ds = *file->getDataset();
    // DCMTK allocates what an element declares before it finds the bytes
    // missing: it never sees an element that declares more than the data
    // holds. The data set is walked before DCMTK parses it, every length
    // against what is left of the data.
    const uint64_t fileSize = sizeOfFile(f->fileName);
    // The file values were left in, if any (see MC_Open_File_To_Send).
    std::string backing;
    uint64_t stamp[5] = {};
    if (stop == DCM_UndefinedTagKey && DcmXfer(xfer).getStreamCompression() == ESC_none && fileSize != kUnknownSize &&
        fileSize >= uint64_t(end)) {
        // The caller reads the file its name gives: its size bounds the data
        // set, which is walked and parsed chunk by chunk as it comes.
        // An odd file is read with a zero byte appended: its values are kept.
        // The file is named in full: the values are read after the caller may have changed directory.
        // A value is left in the file only when longer than DCMTK's read
        // length; a data set no longer than that is simply read.
        if (toSend && fileSize % 2 == 0 && fileSize - uint64_t(end) > DCM_MaxReadLength) {
            if (char *full = realpath(f->fileName.c_str(), nullptr)) {
                backing = full;
                free(full);
            }
            if (!backing.empty() && !stampOf(backing, stamp))
                backing.clear();
        }
        st = streamDataSet(src, head, size_t(end), ds, xfer, fileSize - uint64_t(end), errorTag,
                           backing.empty() ? nullptr : &backing, stamp);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
        // Changed while it was read: what was walked is not what stays there.
        uint64_t after[5] = {};
        if (!backing.empty() && (!stampOf(backing, after) || !std::equal(stamp, stamp + 5, after)))
            return DTK_INVALID_DATA_SET;
    } else {
        // Otherwise (a deflated set, a read up to a tag, data from elsewhere)
        // the data set is gathered first, walked as it comes: gathering ends
        // at the first break, or once a read up to a tag has met that tag.
        bool deflated = DcmXfer(xfer).getStreamCompression() != ESC_none;
        InflatingWalker inflating;
        // One zero byte after the last element (an odd-length file's pad) is allowed.
        Checker checker(xfer, true);
        if (stop != DCM_UndefinedTagKey)
            checker.stopAt(stop);
        RawBytes raw;
        auto take = [&](const char *p, size_t n) {
            raw.append(p, n);
            if (deflated)
                inflating.feed(p, n);
            else
                checker.feed(p, n);
        };
        auto over = [&] {
            return deflated ? inflating.broken() : checker.badAt() != ~uint64_t(0) || checker.stopped();
        };
        take(head.data() + end, head.size() - size_t(end));
        head.clear();
        head.shrink_to_fit();
        while (!src.done() && !over()) {
            const char *p;
            size_t n;
            if ((st = src.next(p, n)) != DTK_NORMAL_COMPLETION)
                return st;
            take(p, n);
        }
        bool whole = false, cutAtStop = false, onePiece = false;
        uint64_t usable = raw.size();
        if (deflated) {
            // Deflated: walked inflated (one whole data set, nothing more).
            if ((st = deflatedSetStatus(inflating)) != DTK_NORMAL_COMPLETION)
                return st;
            whole = true;
        } else if (checker.stopped() || (checker.badAt() == ~uint64_t(0) && checker.stopsWithHeld())) {
            // DCMTK stops at the stop tag once it has read its header, before
            // the value: it gets the bytes up to the end of that header.
            usable = checker.stopped() ? checker.position() : raw.size();
            cutAtStop = true;
        } else if (checker.badAt() != ~uint64_t(0)) {
            // Read up to a tag, a break before it refuses the file all the same.
            return checker.breakStatus();
        } else if (!(whole = checker.complete())) {
            // The data ended within an element or container: its length
            // reaches past the end, and DCMTK would allocate it.
            return DTK_INVALID_DATA_SET;
        }
        if (!deflated)
            onePiece = checker.flaw() != DataSetWalker::NoFlaw;
        {
            Feeder df(ds, xfer, stop);
            if (onePiece)
                feedOnePiece(df, raw, usable);
            else
                feedGathered(df, raw, usable);
            bool stopped = df.status().good() && (!df.ended() || cutAtStop);
            if (df.status().bad() || (!stopped && !whole)) {
                if (errorTag)
                    *errorTag = lastTagOf(ds);
                return DTK_INVALID_DATA_SET;
            }
        }
    }
    ds.updateOriginalXfer();
    f->dropItems();
    f->state = HolderState();
    f->file = std::move(file);
    f->backing = backing;
    std::copy(stamp, stamp + 5, f->backingStamp);
    f->raw.reset();
    f->partial = false;
    f->syntax = syntaxCode(uid);
    f->dataStatus = DTK_NORMAL_COMPLETION;
    return DTK_NORMAL_COMPLETION;
}

} // namespace

bool backingIntact(const Data &d)
{
    if (d.backing.empty())
        return true;
    uint64_t now[5] = {};
    return stampOf(d.backing, now) && std::equal(now, now + 5, d.backingStamp);
}

} // namespace dtk

using namespace dtk;

extern "C" {

int MC_Create_Empty_File(int *fileId, const char *fileName)
{
    if (!fileId)
        return DTK_INVALID_ARGUMENT;
    *fileId = -1;
    if (!fileName)
        return DTK_INVALID_ARGUMENT;
    return newFile(fileId, fileName, Kind::File, "", 0);
}

int MC_Create_File(int *fileId, const char *fileName, const char *serviceName, int command)
{
    if (!fileId)
        return DTK_INVALID_ARGUMENT;
    *fileId = -1;
    if (!fileName)
        return DTK_INVALID_ARGUMENT;
    std::string uid;
    if (!serviceName || !sopClassOf(serviceName, uid))
        return DTK_INVALID_SERVICE_NAME;
    return newFile(fileId, fileName, Kind::File, serviceNameOf(uid), command);
}

int MC_Open_Empty_Message(int *msgId)
{
    if (!msgId)
        return DTK_INVALID_ARGUMENT;
    *msgId = -1;
    return newFile(msgId, nullptr, Kind::Message, "", 0);
}

int MC_Open_File(int, int fileId, void *user, DtkReadCallback callback)
{
    return openFile(fileId, user, DCM_UndefinedTagKey, nullptr, callback);
}

int MC_Open_File_To_Send(int, int fileId, void *user, DtkReadCallback callback)
{
    return openFile(fileId, user, DCM_UndefinedTagKey, nullptr, callback, true);
}

int MC_Open_File_Upto_Tag(int, int fileId, void *user, unsigned long stopTag, unsigned long *errorTag,
                          DtkReadCallback callback)
{
    return openFile(fileId, user, DcmTagKey(Uint16(stopTag >> 16), Uint16(stopTag & 0xFFFF)), errorTag, callback);
}

int MC_Stream_To_Message(int msgId, unsigned long startTag, unsigned long stopTag, int syntax,
                         unsigned long *errorTag, void *user, DtkReadCallback callback)
{
    if (!callback)
        return DTK_INVALID_ARGUMENT;
    if (errorTag)
        *errorTag = 0;
    int st;
    auto m = lookup<Data>(msgId, Kind::Message, st);
    if (!m)
        return st;
    const char *uid = syntaxUid(syntax);
    E_TransferSyntax xfer = uid ? DcmXfer(uid).getXfer() : EXS_Unknown;
    if (xfer == EXS_Unknown)
        return DTK_INVALID_TRANSFER_SYNTAX;
    DcmXfer x(xfer);
    char empty[1] = {0};
    Source src(empty, user, callback);
    std::unique_ptr<DcmFileFormat> file(new DcmFileFormat());
    DcmDataset &ds = *file->getDataset();
    // The data set is gathered and its structure followed before DCMTK reads
    // it: its length is not known before its end, and DCMTK allocates what an
    // element declares (and misreads elements out of order when its input
    // pauses). The walk runs as the data comes: gathering ends at the first
    // break. A data set read in the wrong syntax often parses without an
    // error but not to its end: the walk tells.
    DataSetWalker walker(x.isExplicitVR(), x.getByteOrder() == EBO_BigEndian);
    RawBytes raw;
    while (!src.done()) {
        const char *p;
        size_t n;
        if ((st = src.next(p, n)) != DTK_NORMAL_COMPLETION)
            return st;
        raw.append(p, n);
        walker.feed(p, n);
        if (walker.badAt() != ~uint64_t(0))
            return breakStatus(walker);
    }
    if (!walker.complete())
        return breakStatus(walker);
    {
        Feeder df(ds, xfer, DCM_UndefinedTagKey);
        if (walker.flaw() != DataSetWalker::NoFlaw)
            feedOnePiece(df, raw, raw.size());
        else
            feedGathered(df, raw, raw.size());
        if (df.status().bad()) {
            if (errorTag)
                *errorTag = lastTagOf(ds);
            return DTK_INVALID_DATA_SET;
        }
    }
    ds.updateOriginalXfer();
    // Only the elements asked for stay.
    for (unsigned long i = ds.card(); i-- > 0;) {
        DcmElement *e = ds.getElement(i);
        unsigned long t = (unsigned long)(e->getGTag()) << 16 | e->getETag();
        if (t < startTag || t > stopTag)
            delete ds.remove(i);
    }
    m->dropItems();
    m->state = HolderState();
    m->file = std::move(file);
    m->raw.reset();
    m->partial = false;
    m->syntax = syntax;
    m->dataStatus = DTK_NORMAL_COMPLETION;
    return DTK_NORMAL_COMPLETION;
}

int MC_Reset_Filename(int fileId, const char *fileName)
{
    if (!fileName)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto f = lookup<Data>(fileId, Kind::File, st);
    if (!f)
        return st;
    f->fileName = fileName;
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"
