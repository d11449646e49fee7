// Messages and files: values, conversion, and DICOM output through a callback.
#include "internal.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcwcache.h>

#include <algorithm>
#include <cstring>

namespace dtk {

namespace {

// Chunks are reused: fresh memory for every large object costs more than
// the copy into it.
// Never destroyed: threads of a process that exits may still hand chunks back.
std::mutex &s_poolLock = *new std::mutex;
std::vector<char *> &s_pool = *new std::vector<char *>;
const size_t kPoolMax = 32;

char *takeChunk()
{
    {
        std::lock_guard<std::mutex> g(s_poolLock);
        if (!s_pool.empty()) {
            char *c = s_pool.back();
            s_pool.pop_back();
            return c;
        }
    }
    return new char[RawBytes::kChunk];
}

void giveChunk(char *c)
{
    {
        std::lock_guard<std::mutex> g(s_poolLock);
        if (s_pool.size() < kPoolMax) {
            s_pool.push_back(c);
            return;
        }
    }
    delete[] c;
}

} // namespace

RawBytes::~RawBytes() { clear(); }

void RawBytes::clear()
{
    for (char *c : m_chunks)
        giveChunk(c);
    m_chunks.clear();
    m_size = 0;
}

void RawBytes::append(const char *p, size_t n)
{
    while (n > 0) {
        size_t used = m_size % kChunk;
        if (used == 0 && m_size / kChunk == m_chunks.size())
            m_chunks.push_back(takeChunk());
        size_t k = std::min(n, kChunk - used);
        memcpy(m_chunks.back() + used, p, k);
        m_size += k;
        p += k;
        n -= k;
    }
}

static OFCondition parseChunks(const RawBytes &raw, E_TransferSyntax xfer, DcmDataset &ds, const DcmTagKey &stop,
                               bool complete, bool onePiece)
{
    // DCMTK reads a set with elements out of order (or given twice)
    // correctly only when its input does not pause within one.
    std::vector<std::pair<const char *, size_t>> pieces;
    std::unique_ptr<char[]> whole;
    if (onePiece && raw.chunks() > 1) {
        whole.reset(new char[raw.size()]);
        for (size_t i = 0; i < raw.chunks(); ++i)
            memcpy(whole.get() + i * RawBytes::kChunk, raw.chunk(i), raw.chunkSize(i));
        pieces.emplace_back(whole.get(), raw.size());
    } else {
        for (size_t i = 0; i < raw.chunks(); ++i)
            pieces.emplace_back(raw.chunk(i), raw.chunkSize(i));
    }
    DcmInputBufferStream in;
    ds.transferInit();
    OFCondition c = EC_Normal;
    size_t n = pieces.size();
    if (n == 0) {
        in.setEos();
        c = ds.readUntilTag(in, xfer, EGL_noChange, DCM_MaxReadLength, stop);
    }
    for (size_t i = 0; i < n; ++i) {
        in.setBuffer(pieces[i].first, offile_off_t(pieces[i].second));
        if (i + 1 == n && complete)
            in.setEos();
        c = ds.readUntilTag(in, xfer, EGL_noChange, DCM_MaxReadLength, stop);
        in.releaseBuffer();
        if (c != EC_StreamNotifyClient)
            break;
    }
    ds.transferEnd();
    return c;
}

OFCondition parseRaw(const RawBytes &raw, E_TransferSyntax xfer, DcmDataset &ds, const DcmTagKey &stop, bool onePiece)
{
    return parseChunks(raw, xfer, ds, stop, true, onePiece);
}

OFCondition parseRawPrefix(const RawBytes &raw, E_TransferSyntax xfer, DcmDataset &ds, const DcmTagKey &stop,
                           bool onePiece)
{
    OFCondition c = parseChunks(raw, xfer, ds, stop, false, onePiece);
    return c == EC_StreamNotifyClient ? EC_IllegalCall : c;
}

DcmItem *Data::itemFor(unsigned long tag, bool forWriting)
{
    if (!file)
        return nullptr;
    if ((tag >> 16) == 0x0002)
        return file->getMetaInfo();
    bool beyond = (tag >> 16) > 0x7FE0 || ((tag >> 16) == 0x7FE0 && (tag & 0xFFFF) >= 0x0010);
    if (partial && (beyond || forWriting)) {
        if (consumed)
            return nullptr;
        bool flawed = true; // not known: read in one piece
        if (source) {
            int st = pullDataSet(*source, [&](const char *p, size_t n, bool) {
                raw->append(p, n);
                return DTK_NORMAL_COMPLETION;
            });
            bool foreign = source->foreignData;
            // Only a set walked whole reaches DCMTK's reader.
            bool walked = source->walker && source->walker->complete();
            flawed = source->walker && source->walker->flaw() != DataSetWalker::NoFlaw;
            int broke = source->walker ? breakStatus(*source->walker) : int(DTK_INVALID_DATA_SET);
            source.reset();
            if (foreign)
                dataStatus = DTK_DATA_ON_OTHER_CONTEXT;
            else if (st == DTK_NORMAL_COMPLETION && !walked)
                dataStatus = broke;
            if (st != DTK_NORMAL_COMPLETION || foreign || !walked)
                return nullptr;
        }
        auto *ds = new DcmDataset();
        const char *uid = syntaxUid(syntax);
        E_TransferSyntax xfer = uid ? DcmXfer(uid).getXfer() : EXS_Unknown;
        if (parseRaw(*raw, xfer, *ds, DCM_UndefinedTagKey, flawed).bad()) {
            delete ds;
            dataStatus = DTK_INVALID_DATA_SET;
            return nullptr;
        }
        ds->updateOriginalXfer();
        std::unique_ptr<DcmFileFormat> full(new DcmFileFormat(ds, OFFalse));
        // The meta information set so far stays.
        *full->getMetaInfo() = *file->getMetaInfo();
        dropItems();
        state.seq = nullptr;
        file = std::move(full);
        partial = false;
    }
    // A changed data set is encoded again when written.
    if (forWriting)
        raw.reset();
    return file->getDataset();
}

Data::~Data() { dropItems(); }

int Data::idOfItem(DcmItem *item)
{
    auto it = itemIds.find(item);
    if (it != itemIds.end())
        return it->second;
    auto o = std::make_shared<ItemObj>();
    o->owner = shared_from_this();
    o->item = item;
    int id = table().add(o);
    if (id > 0)
        itemIds[item] = id;
    return id;
}

void Data::dropItems(DcmObject *e)
{
    for (auto it = itemIds.begin(); it != itemIds.end();) {
        bool under = !e;
        for (const DcmObject *p = it->first; p && !under; p = p->getParent())
            under = p == e;
        if (!under) {
            ++it;
            continue;
        }
        table().remove(it->second);
        it = itemIds.erase(it);
    }
}

std::shared_ptr<Data> lookupData(int id, int &st)
{
    std::shared_ptr<Object> o = table().get(id);
    if (!o) {
        st = DTK_INVALID_ID;
        return nullptr;
    }
    if (o->kind != Kind::Message && o->kind != Kind::File) {
        st = DTK_WRONG_OBJECT_KIND;
        return nullptr;
    }
    st = DTK_NORMAL_COMPLETION;
    return std::static_pointer_cast<Data>(o);
}

namespace {

DcmTagKey keyOf(unsigned long tag) { return DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xFFFF)); }

// Hands the encoded file to the caller's callback in pieces; the last piece
// is held back until the encoder is done so that it carries the last flag.
class CallbackConsumer : public DcmConsumer {
public:
    // The buffer grows as needed: most files are far smaller than one delivery.
    CallbackConsumer(char *name, void *user, DtkWriteCallback cb) : m_name(name), m_user(user), m_cb(cb) {}
    OFBool good() const override { return m_status == DTK_NORMAL_COMPLETION; }
    OFCondition status() const override { return good() ? EC_Normal : EC_InvalidStream; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return good() ? offile_off_t(1) << 30 : 0; }
    offile_off_t write(const void *buf, offile_off_t len) override
    {
        if (!good())
            return 0;
        const char *p = static_cast<const char *>(buf);
        offile_off_t left = len;
        while (left > 0) {
            if (m_buf.size() == kPiece && !deliver(false))
                return len - left;
            size_t n = std::min<size_t>(size_t(left), kPiece - m_buf.size());
            m_buf.insert(m_buf.end(), p, p + n);
            p += n;
            left -= offile_off_t(n);
        }
        return len;
    }
    void flush() override {}
    bool finish() { return good() && deliver(true); }
    size_t buffered() const { return m_buf.size(); }
    static constexpr size_t kPiece = 256 * 1024;
    // Hands over what is buffered without marking it as the last piece.
    bool deliverNow() { return good() && (m_buf.empty() ? true : deliver(false)); }
    int callbackStatus() const { return m_status; }

private:
    bool deliver(bool last)
    {
        int r = m_cb(m_name, m_user, int(m_buf.size()), m_buf.data(), m_first ? 1 : 0, last ? 1 : 0);
        m_first = false;
        m_buf.clear();
        if (r != DTK_NORMAL_COMPLETION)
            m_status = r;
        return good();
    }
    char *m_name;
    void *m_user;
    DtkWriteCallback m_cb;
    std::vector<char> m_buf;
    bool m_first = true;
    int m_status = DTK_NORMAL_COMPLETION;
};

class CallbackStream : public DcmOutputStream {
public:
    explicit CallbackStream(CallbackConsumer *c) : DcmOutputStream(c) {}
};

// Preamble and meta information encoded here, then the data set exactly as
// it was received.
int writeRaw(Data &f, E_TransferSyntax xfer, char *name, void *user, DtkWriteCallback callback)
{
    if (f.file->validateMetaInfo(xfer, EWM_fileformat).bad())
        return DTK_WRITE_FAILED;
    CallbackConsumer consumer(name, user, callback);
    OFCondition c;
    {
        CallbackStream out(&consumer);
        DcmMetaInfo *meta = f.file->getMetaInfo();
        meta->transferInit();
        c = meta->write(out, META_HEADER_DEFAULT_TRANSFERSYNTAX, EET_ExplicitLength, nullptr);
        meta->transferEnd();
        if (c.good())
            out.flush();
    }
    if (consumer.callbackStatus() != DTK_NORMAL_COMPLETION)
        return consumer.callbackStatus();
    if (c.bad())
        return DTK_WRITE_FAILED;
    std::shared_ptr<Association> source = std::move(f.source);
    bool more = source && source->dataPending;
    const RawBytes &raw = *f.raw;
    // A small file goes to the callback in a single call: one write.
    if (!more && consumer.buffered() + raw.size() <= CallbackConsumer::kPiece) {
        for (size_t i = 0; i < raw.chunks(); ++i)
            consumer.write(raw.chunk(i), offile_off_t(raw.chunkSize(i)));
        return consumer.finish() ? int(DTK_NORMAL_COMPLETION) : consumer.callbackStatus();
    }
    if (!consumer.deliverNow())
        return consumer.callbackStatus();
    // Pieces of a few hundred kilobytes: much larger single writes are
    // markedly slower for the page cache here.
    const size_t kPiece = CallbackConsumer::kPiece;
    auto deliver = [&](const char *p, size_t size, bool final) {
        // The last piece completes the file: only a data set that arrived
        // whole, on its command's context, gets that far.
        if (final && more) {
            if (source->foreignData)
                return int(DTK_DATA_ON_OTHER_CONTEXT);
            if (!source->walker || !source->walker->complete())
                return int(DTK_INVALID_DATA_SET);
        }
        for (size_t off = 0; off < size || (size == 0 && off == 0 && final); off += kPiece) {
            size_t n = std::min(kPiece, size - off);
            int r = callback(name, user, int(n), const_cast<char *>(p + off), 0, final && off + n == size ? 1 : 0);
            if (r != DTK_NORMAL_COMPLETION)
                return r;
            if (size == 0)
                break;
        }
        return int(DTK_NORMAL_COMPLETION);
    };
    for (size_t i = 0; i < raw.chunks(); ++i) {
        int r = deliver(raw.chunk(i), raw.chunkSize(i), !more && i + 1 == raw.chunks());
        if (r != DTK_NORMAL_COMPLETION)
            return r;
    }
    if (!more && raw.chunks() == 0) {
        int r = deliver(nullptr, 0, true);
        if (r != DTK_NORMAL_COMPLETION)
            return r;
    }
    if (more) {
        // The rest goes from the network straight into the file; once read
        // it is not kept, so the file can be written only this once.
        f.raw.reset();
        f.consumed = true;
        return pullDataSet(*source, deliver);
    }
    return DTK_NORMAL_COMPLETION;
}

// Frees a message or a file, only of the kind asked for.
int freeData(int *id, Kind kind)
{
    if (!id)
        return DTK_INVALID_ARGUMENT;
    int st;
    if (!lookup<Data>(*id, kind, st)) {
        if (st == DTK_INVALID_ID)
            countStaleFree();
        return st;
    }
    table().remove(*id);
    *id = -1;
    return DTK_NORMAL_COMPLETION;
}

} // namespace

} // namespace dtk

using namespace dtk;

extern "C" {

int MC_Open_Message(int *msgId, const char *serviceName, int command)
{
    if (!msgId)
        return DTK_INVALID_ARGUMENT;
    *msgId = -1;
    if (!serviceName)
        return DTK_INVALID_SERVICE_NAME;
    std::string uid;
    if (!sopClassOf(serviceName, uid))
        return DTK_INVALID_SERVICE_NAME;
    switch (command) {
    case DTK_C_STORE_RQ:
    case DTK_C_STORE_RSP:
    case DTK_C_ECHO_RQ:
    case DTK_C_ECHO_RSP:
    case DTK_C_FIND_RQ:
    case DTK_C_MOVE_RQ:
    case DTK_C_CANCEL_RQ:
        break;
    default:
        return DTK_INVALID_ARGUMENT;
    }
    auto m = std::make_shared<Data>(Kind::Message);
    m->file.reset(new DcmFileFormat());
    m->command = command;
    m->serviceName = serviceNameOf(uid);
    int id = table().add(m);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    *msgId = id;
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Message_Transfer_Syntax(int msgId, int *syntax)
{
    if (!syntax)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto m = lookup<Data>(msgId, Kind::Message, st);
    if (!m)
        return st;
    if (!m->syntax)
        return DTK_INVALID_TRANSFER_SYNTAX;
    *syntax = m->syntax;
    return DTK_NORMAL_COMPLETION;
}

int MC_Free_Message(int *msgId) { return freeData(msgId, Kind::Message); }

int MC_Free_File(int *fileId) { return freeData(fileId, Kind::File); }

int DTK_Copy_File(int fileId, int *copyId)
{
    if (!copyId)
        return DTK_INVALID_ARGUMENT;
    *copyId = -1;
    int st;
    auto f = lookup<Data>(fileId, Kind::File, st);
    if (!f)
        return st;
    if (f->dataStatus != DTK_NORMAL_COMPLETION)
        return f->dataStatus;
    if (f->consumed)
        return DTK_WRITE_FAILED;
    // A received data set read only up to its pixel data is read whole first.
    if (f->partial && !f->itemFor(0x7FE00010, false))
        return f->dataStatus != DTK_NORMAL_COMPLETION ? f->dataStatus : int(DTK_INVALID_DATA_SET);
    auto c = std::make_shared<Data>(Kind::File);
    c->file.reset(new DcmFileFormat(*f->file));
    c->fileName = f->fileName;
    c->syntax = f->syntax;
    c->serviceName = f->serviceName;
    c->command = f->command;
    c->commandSopClass = f->commandSopClass;
    c->commandSopInstance = f->commandSopInstance;
    c->moveDestination = f->moveDestination;
    c->sendSyntax = f->sendSyntax;
    c->backing = f->backing;
    std::copy(f->backingStamp, f->backingStamp + 5, c->backingStamp);
    c->state.noValueYet = f->state.noValueYet;
    int id = table().add(c);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    *copyId = id;
    return DTK_NORMAL_COMPLETION;
}

// The identifier stays the same and names a file from now on.
int MC_Message_To_File(int msgId, const char *fileName)
{
    if (!fileName)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto m = lookup<Data>(msgId, Kind::Message, st);
    if (!m)
        return st;
    if (!m->syntax)
        return DTK_INVALID_TRANSFER_SYNTAX;
    if (m->dataStatus != DTK_NORMAL_COMPLETION)
        return m->dataStatus;
    m->fileName = fileName;
    m->kind = Kind::File;
    return DTK_NORMAL_COMPLETION;
}

int MC_Write_File(int fileId, int, void *user, DtkWriteCallback callback)
{
    if (!callback)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto f = lookup<Data>(fileId, Kind::File, st);
    if (!f)
        return st;
    int code = namedSyntax(*f);
    const char *uid = syntaxUid(code);
    if (!uid)
        return DTK_INVALID_TRANSFER_SYNTAX;
    E_TransferSyntax xfer = DcmXfer(uid).getXfer();
    if (xfer == EXS_Unknown)
        return DTK_INVALID_TRANSFER_SYNTAX;
    // Bytes as received only while they are in the syntax named.
    if (f->raw && code != f->syntax && !f->itemFor(0x00080000, true))
        return f->dataStatus != DTK_NORMAL_COMPLETION ? f->dataStatus : int(DTK_WRITE_FAILED);

    std::vector<char> name(f->fileName.begin(), f->fileName.end());
    name.push_back(0);
    if (f->dataStatus != DTK_NORMAL_COMPLETION)
        return f->dataStatus;
    if (f->consumed)
        return DTK_WRITE_FAILED;
    if (f->raw)
        return writeRaw(*f, xfer, name.data(), user, callback);
    // Pixel data is written as it is held: never encoded or decoded here.
    if ((st = pixelDataWritable(*f->file->getDataset(), xfer)) != DTK_NORMAL_COMPLETION)
        return st;
    // Values left in a file are written only while it is the file that was read.
    if (!backingIntact(*f))
        return DTK_INVALID_DATA_SET;
    CallbackConsumer consumer(name.data(), user, callback);
    OFCondition c;
    {
        CallbackStream out(&consumer);
        DcmWriteCache wcache;
        f->file->transferInit();
        // Keeps the meta values the caller set, fills in what is missing.
        c = f->file->write(out, xfer, EET_ExplicitLength, &wcache, EGL_recalcGL, EPD_noChange, 0, 0, 0,
                           EWM_fileformat);
        f->file->transferEnd();
        if (c.good())
            out.flush();
    }
    if (consumer.callbackStatus() != DTK_NORMAL_COMPLETION)
        return consumer.callbackStatus();
    if (c.bad() || !backingIntact(*f))
        return DTK_WRITE_FAILED;
    if (!consumer.finish())
        return consumer.callbackStatus();
    // The writer gave the top level's group lengths their values.
    for (auto it = f->state.noValueYet.begin(); it != f->state.noValueYet.end();)
        it = (*it & 0xFFFF) == 0 ? f->state.noValueYet.erase(it) : std::next(it);
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Value_To_String(int id, unsigned long tag, int bufferSize, char *buffer)
{
    if (!buffer || bufferSize <= 0)
        return DTK_INVALID_ARGUMENT;
    buffer[0] = 0;
    if ((tag >> 16) != 0x0000)
        return dtkGetValueToString(id, tag, bufferSize, buffer);
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    // The received command's own values.
    const std::string *v = tag == 0x00000002 ? &d->commandSopClass : tag == 0x00001000 ? &d->commandSopInstance
                                                                                        : nullptr;
    if (!v)
        return DTK_ATTRIBUTE_NOT_FOUND;
    if (v->empty())
        return DTK_NULL_VALUE;
    if (v->size() + 1 > size_t(bufferSize))
        return DTK_BUFFER_TOO_SMALL;
    memcpy(buffer, v->c_str(), v->size() + 1);
    return DTK_NORMAL_COMPLETION;
}

int MC_Set_Value_From_String(int id, unsigned long tag, const char *value)
{
    if (!value)
        return DTK_INVALID_ARGUMENT;
    std::shared_ptr<Object> o = table().get(id);
    if (o && o->kind == Kind::Item) {
        // An item's value: the only one, in the element's own VR.
        int st = MC_Set_Value_To_Empty(id, tag);
        return st == DTK_NORMAL_COMPLETION ? MC_Set_Next_Value_From_String(id, tag, value) : st;
    }
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    if ((tag >> 16) == 0x0000) {
        // The request's own command values.
        if (d->kind != Kind::Message)
            return DTK_INVALID_TAG;
        if (tag == 0x00000600 && strlen(value) <= 16)
            d->moveDestination = value;
        else if (tag == 0x00001000 && strlen(value) <= 64)
            d->commandSopInstance = value;
        else
            return DTK_INVALID_TAG;
        return DTK_NORMAL_COMPLETION;
    }
    DcmItem *item = d->itemFor(tag, true);
    if (!item || (tag & 0xFFFF) == 0)
        return DTK_INVALID_TAG;
    if (item->putAndInsertString(DcmTag(keyOf(tag)), value, OFTrue).bad())
        return DTK_INVALID_TAG;
    d->state.noValueYet.erase(tag);
    d->state.cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

int MC_Set_Value_From_Function(int id, unsigned long tag, void *user, DtkValueSupplier supplier)
{
    if (!supplier)
        return DTK_INVALID_ARGUMENT;
    std::vector<Uint8> bytes;
    for (int first = 1, last = 0; !last; first = 0) {
        int size = 0;
        void *data = nullptr;
        int r = supplier(id, tag, first, user, &size, &data, &last);
        if (r != DTK_NORMAL_COMPLETION)
            return DTK_CALLBACK_CANNOT_COMPLY;
        if (size < 0 || (size > 0 && !data))
            return DTK_CALLBACK_CANNOT_COMPLY;
        const Uint8 *p = static_cast<const Uint8 *>(data);
        // A value in one piece is taken where it is.
        if (first && last)
            return dtkSetBinary(id, tag, p, size_t(size));
        bytes.insert(bytes.end(), p, p + size);
    }
    return dtkSetBinary(id, tag, bytes.data(), bytes.size());
}

} // extern "C"

extern "C" int MC_Get_Value_To_UInt(int id, unsigned long tag, unsigned int *value)
{
    if (!value)
        return DTK_INVALID_ARGUMENT;
    if ((tag >> 16) != 0)
        return dtkGetValueToUInt(id, tag, value);
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    DcmItem *item = d->commandSet.get();
    DcmElement *e = nullptr;
    if (!item || item->findAndGetElement(keyOf(tag), e).bad() || !e)
        return DTK_ATTRIBUTE_NOT_FOUND;
    if (e->getLength() == 0)
        return DTK_NULL_VALUE;
    Uint32 u32;
    Uint16 u16;
    Sint32 s32;
    Sint16 s16;
    switch (e->ident()) {
    case EVR_UL:
        if (e->getUint32(u32).bad())
            return DTK_INVALID_TAG;
        *value = u32;
        return DTK_NORMAL_COMPLETION;
    case EVR_US:
        if (e->getUint16(u16).bad())
            return DTK_INVALID_TAG;
        *value = u16;
        return DTK_NORMAL_COMPLETION;
    case EVR_SL:
        if (e->getSint32(s32).bad() || s32 < 0)
            return DTK_INVALID_TAG;
        *value = unsigned(s32);
        return DTK_NORMAL_COMPLETION;
    case EVR_SS:
        if (e->getSint16(s16).bad() || s16 < 0)
            return DTK_INVALID_TAG;
        *value = unsigned(s16);
        return DTK_NORMAL_COMPLETION;
    default: {
        // Numbers in text (IS) read when they fit.
        OFString s;
        if (e->getOFString(s, 0).bad())
            return DTK_INVALID_TAG;
        char *end = nullptr;
        unsigned long v = strtoul(s.c_str(), &end, 10);
        if (s.empty() || *end || v > 0xFFFFFFFFul || s[0] == '-')
            return DTK_INVALID_TAG;
        *value = unsigned(v);
        return DTK_NORMAL_COMPLETION;
    }
    }
}
