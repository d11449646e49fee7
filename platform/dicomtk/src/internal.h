// Shared inside the toolkit layer: the object table, the configuration and
// the transfer-syntax table.
#pragma once

#include "dicomtk/dicomtk.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dimse.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dtk {

enum class Kind { Application, Association, Message, File, Item };

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
};

struct Application : Object {
    Application() : Object(Kind::Application) {}
    std::string aeTitle;
};

// Whether an explicit VR has the 4-byte length field, as DCMTK's reader decides it.
bool longVr(char a, char b);

// Follows the element structure of a data set fragment by fragment.
class DataSetWalker {
public:
    DataSetWalker(bool explicitVr, bool bigEndian);
    void feed(const void *data, size_t n);
    // The bytes so far are one whole data set and nothing more.
    bool complete();
    // The data set is `length` bytes long: an element declaring more than
    // what is left of it breaks the structure at once.
    void bound(uint64_t length) { m_frames.front().end = m_pos + length; }
    // Where the structure broke: the offset of the element header (or of the
    // byte) found wrong; ~0 while it holds.
    uint64_t badAt() const { return m_badAt; }
    // Bytes of the current element's value still to come (0 outside one):
    // the walk never looks at them, so they may be passed over unread.
    uint64_t valueLeft() const { return m_bad ? 0 : m_skip; }
    void pass(uint64_t n);
    // Elements out of tag order or given twice do not break the structure,
    // but DCMTK reads such a set correctly only in one piece: the first of
    // them (its kind, and the offset of its header), ~0 while none came.
    // Past kMaxFlaws of them the structure is taken as broken (a run of
    // zero bytes is an empty element given over and over), and so it is
    // once DCMTK would pass over more than kMaxFlawSteps elements to file
    // them in their places (each one up to all those before it in its item).
    enum Flaw { NoFlaw, OutOfOrder, GivenTwice };
    static constexpr unsigned kMaxFlaws = 1024;
    static constexpr uint64_t kMaxFlawSteps = uint64_t(1) << 20;
    Flaw flaw() const { return m_flaw; }
    bool tooManyFlaws() const { return m_flaws > kMaxFlaws || m_flawSteps > kMaxFlawSteps; }
    uint64_t flawAt() const { return m_flawAt; }
    // With a stop tag, the walk ends once a header at the top level names
    // it or a later tag: stopped() then, the bytes taken up to the end of
    // that header.
    void stopAt(uint32_t tag) { m_stopTag = tag; }
    bool stopped() const { return m_stopped; }
    uint64_t position() const { return m_pos; }

private:
    struct Frame {
        bool sequence;  // holds items, not elements
        bool fragments; // encapsulated pixel data: items are not parsed
        bool explicitVr;
        bool item;
        uint64_t end;          // offset after the content, or undefined
        uint32_t lastTag = 0;  // of the elements so far, which ascend
        bool any = false;      // an element seen
        uint64_t count = 0;    // elements so far
    };
    void header();
    size_t headerSize() const;
    void closeFrames();
    void open(bool sequence, bool fragments, bool explicitVr, uint32_t length, bool item);
    uint64_t room() const;
    uint32_t u32(const unsigned char *b) const;
    uint16_t u16(const unsigned char *b) const;
    bool m_bigEndian;
    std::vector<Frame> m_frames;
    uint64_t m_pos = 0, m_skip = 0, m_headAt = 0;
    unsigned char m_head[12];
    size_t m_have = 0;
    bool m_bad = false;
    uint64_t m_badAt = ~uint64_t(0);
    Flaw m_flaw = NoFlaw;
    uint64_t m_flawAt = ~uint64_t(0);
    unsigned m_flaws = 0;
    uint64_t m_flawSteps = 0;
    uint32_t m_stopTag = 0;
    bool m_stopped = false;
};

class RawBytes;
// Inflates a deflated data set as its bytes come and walks it (deflated
// sets are explicit VR little endian once inflated), keeping nothing.
class InflatingWalker {
public:
    InflatingWalker();
    ~InflatingWalker();
    InflatingWalker(const InflatingWalker &) = delete;
    InflatingWalker &operator=(const InflatingWalker &) = delete;
    void feed(const char *p, size_t n);
    // The walk or the inflation broke: no further byte can mend it.
    bool broken() const;
    // One whole data set and nothing more, the deflated stream ended.
    bool complete();
    const DataSetWalker &walker() const { return m_walker; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_z;
    DataSetWalker m_walker;
    int m_rc;
};
// DTK_NORMAL_COMPLETION when a deflated data set inflates to one whole data
// set and nothing more, which DCMTK can read; else why not.
int deflatedSetStatus(InflatingWalker &w);
// The status that says why a data set whose walk found a flaw cannot be
// read (DTK_ELEMENTS_OUT_OF_ORDER, DTK_ELEMENT_GIVEN_TWICE).
int flawStatus(DataSetWalker::Flaw flaw);
// Why a walk broke: too many flaws say which, else DTK_INVALID_DATA_SET.
int breakStatus(const DataSetWalker &walker);

// The request an association answers next.
struct PendingRequest {
    bool valid = false;
    int command = 0;
    Uint16 messageId = 0;
    T_ASC_PresentationContextID presId = 0;
    std::string sopClassUid;
    std::string sopInstanceUid;
};

struct Association : Object {
    Association() : Object(Kind::Association) {}
    ~Association() override;
    T_ASC_Association *assoc = nullptr;
    T_ASC_Network *ownNet = nullptr; // the requesting side's own network
    bool requestor = false;
    Uint16 nextMessageId = 1;
    int appId = -1;
    bool acknowledged = false;
    bool ended = false;       // released, aborted or broken: no more network traffic
    bool dataPending = false; // the rest of a large data set is still on the network
    int readTimeout = 30;
    // Of the data set being received: its command's context, whether a
    // fragment came on another one, and its structure so far.
    T_ASC_PresentationContextID dataPresId = 0;
    bool foreignData = false;
    std::unique_ptr<DataSetWalker> walker;
    PendingRequest pending;
    DTK_ASSOC_INFO info{};
    // Requesting side: the Message ID of the last request per SOP class (a
    // cancel names it), and where the walk of accepted contexts stands.
    std::map<std::string, Uint16> lastRequest;
    int acceptCursor = 0;
};

// Association sockets: the socket, TCP_NODELAY, the peer's address into the info.
int socketOf(T_ASC_Association *a);
void setNoDelay(int fd);
void fillPeerAddress(int fd, DTK_ASSOC_INFO &info);
// Reads through a buffer and sends each PDU in one write.
DcmTransportLayer *newBufferedLayer();
// True once the peer's PDU framing was found broken and the association aborted.
bool framingFailed(T_ASC_Association *a);
// True once the connection was closed by the peer or failed.
bool peerClosed(T_ASC_Association *a);

// A received command's condition turned into a status.
int readStatus(const OFCondition &c, bool inData, T_ASC_Association *a);
// After a failed command read: a time-out leaves the association as it is,
// anything else ends it (release answered, or aborted) and frees its identifier.
int commandReadFailed(Association &as, int assocId, const OFCondition &c);

// The requesting side's read: the response to the request sent last.
int readResponse(const std::shared_ptr<Association> &as, int assocId, int timeoutSeconds, int *msgId,
                 const char **serviceName, int *command);

// The listening side: accepts connections, each of which waits for its
// association request on a thread of its own.
class Acceptor {
public:
    struct Shared;
    // Listens on `port` (again when it changed); false when it cannot.
    bool listen(int port, int acseTimeout, int maxPdu, DcmTransportLayer *(*layer)());
    // The next association request that arrived whole within the time:
    // DTK_NORMAL_COMPLETION with `a`, DTK_TIMEOUT, DTK_NEGOTIATION_ABORTED
    // (a connection that sent none) or DTK_LISTEN_FAILED.
    int next(int timeoutSeconds, T_ASC_Association *&a);
    void close();

private:
    void closeLocked();
    std::mutex m_lock;
    int m_fd = -1;
    int m_port = -1;
    std::shared_ptr<Shared> m_shared;
};
Acceptor &acceptor();
// Called by the transport layer once DCMTK has taken a handed-over socket.
void socketTaken();

// Reads the rest of the data set the association is receiving, handing each
// fragment to `sink` (may be null: the data is dropped). The status of the
// network, or the sink's first refusal after the data was drained.
int pullDataSet(Association &as, const std::function<int(const char *, size_t, bool)> &sink);

// A data set's encoding as it came off the network, in pooled chunks.
class RawBytes {
public:
    static constexpr size_t kChunk = 4 * 1024 * 1024;
    RawBytes() = default;
    RawBytes(const RawBytes &) = delete;
    RawBytes &operator=(const RawBytes &) = delete;
    ~RawBytes();
    // Gives the chunks back.
    void clear();
    void append(const char *p, size_t n);
    size_t size() const { return m_size; }
    size_t chunks() const { return m_chunks.size(); }
    const char *chunk(size_t i) const { return m_chunks[i]; }
    size_t chunkSize(size_t i) const { return i + 1 < m_chunks.size() ? kChunk : m_size - i * kChunk; }

private:
    std::vector<char *> m_chunks;
    size_t m_size = 0;
};

// What a holder of values (a data set or an item) keeps beside its values:
// the value cursor of each tag, and the tags that have no value yet.
struct HolderState {
    std::map<unsigned long, unsigned long> cursors;
    std::set<unsigned long> noValueYet;
    // The item of a sequence read last, so that reading items in order
    // does not walk the sequence from its start each time; reset by writes.
    const DcmObject *seq = nullptr;
    unsigned long seqIdx = 0;
    DcmItem *seqItem = nullptr;
    // The attribute walk: the tag reached, in the meta information (0) or
    // the data set (1); -1 before the first step.
    int walkPart = -1;
    unsigned long walkTag = 0;
};

struct Data;
// False when the file a data set's large values were left in has changed
// since it was read (or cannot be looked at); true when there is none.
bool backingIntact(const Data &d);

// A sequence item: one of a data set (the data set owns it) or one not yet
// placed in a sequence (owned here).
struct ItemObj : Object {
    ItemObj() : Object(Kind::Item) {}
    std::weak_ptr<Data> owner;
    DcmItem *item = nullptr;
    std::unique_ptr<DcmItem> own;
    HolderState state;
};

// A message, or after conversion a file: one data set with its transfer syntax.
// A received data set keeps its encoding (`raw`) and is parsed only up to the
// pixel data until an element from there on is asked for; a file whose data
// set was not changed is written from that encoding, byte for byte.
struct Data : Object, std::enable_shared_from_this<Data> {
    explicit Data(Kind k) : Object(k) {}
    ~Data() override;
    HolderState state; // of the top-level data set and the meta information
    // Identifiers handed out for items of this data set.
    std::map<const DcmItem *, int> itemIds;
    // The identifier of an item of this data set, made on first request; -1 when the table is full.
    int idOfItem(DcmItem *item);
    // The identifiers of the items at or under `e` die (all when null).
    void dropItems(DcmObject *e = nullptr);
    std::unique_ptr<DcmFileFormat> file; // owns the data set
    std::unique_ptr<DcmDataset> commandSet; // a received response's command (group 0000)
    std::unique_ptr<RawBytes> raw;
    bool partial = false; // the data set holds only the elements before the pixel data
    // While set, `raw` holds only the start of the data set; the rest is read
    // from this association when it is needed.
    std::shared_ptr<Association> source;
    bool consumed = false; // a streamed data set was written and is gone
    std::string fileName;
    int syntax = 0; // code, 0 when unknown
    const char *serviceName = "";
    int command = 0;
    // DTK_NORMAL_COMPLETION, or why the received data set cannot be used.
    int dataStatus = DTK_NORMAL_COMPLETION;
    // The received command's affected SOP class and instance (a request's
    // Affected SOP Instance UID when set by the caller).
    std::string commandSopClass, commandSopInstance;
    std::string moveDestination; // of a C-MOVE request
    int sendSyntax = 0;          // the syntax a request's data set goes out in; 0: the stored one
    // A file whose large values were left in it (read to be sent), with
    // what identified it then: the values are written only while it is the same.
    std::string backing;
    uint64_t backingStamp[5] = {};
    // The item holding `tag`; null when the data set cannot be parsed.
    DcmItem *itemFor(unsigned long tag, bool forWriting);
    // Codecs and frame cursors of encapsulated pixel data (encapsulated.cpp).
    std::shared_ptr<struct PixelState> pixel;
};

// The syntax (0002,0010) names, else the one the data came in (0 when unknown).
int namedSyntax(Data &d);

// DTK_NORMAL_COMPLETION when the data set's pixel data can be written in
// `xfer` as it is (nothing is encoded or decoded on writing).
int pixelDataWritable(DcmDataset &ds, E_TransferSyntax xfer);

// Parses `raw` in transfer syntax `xfer` into `ds`, up to `stop` (or whole).
// With `onePiece`, DCMTK gets it in one buffer (see DataSetWalker::flaw).
OFCondition parseRaw(const RawBytes &raw, E_TransferSyntax xfer, DcmDataset &ds, const DcmTagKey &stop,
                     bool onePiece);
// The same for the start of a data set whose rest has not arrived: good only
// when `stop` was reached.
OFCondition parseRawPrefix(const RawBytes &raw, E_TransferSyntax xfer, DcmDataset &ds, const DcmTagKey &stop,
                           bool onePiece);

// One table for every kind: an identifier is (generation << 20) | slot, so
// a data set with a million items fits.
// Every call looks its object up, from every association thread at once:
// lookups take only the lock of the slot's stripe, and slots live in pages
// that never move, so only adding and removing share one lock.
class Table {
public:
    Table() = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    ~Table();
    int add(std::shared_ptr<Object> obj);
    std::shared_ptr<Object> get(int id);
    std::shared_ptr<Object> remove(int id);
    // Takes every object out of the table; their identifiers fail from now on.
    std::vector<std::shared_ptr<Object>> removeAll();
    // Live objects of a kind (all kinds when null).
    int count(const Kind *kind);

private:
    struct Slot {
        uint16_t gen = 0;
        std::shared_ptr<Object> obj;
    };
    static constexpr uint32_t kPageSlots = 1024;
    static constexpr uint32_t kSlotBits = 20;
    static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
    static constexpr uint16_t kMaxGeneration = (1u << (31 - kSlotBits)) - 1;
    static constexpr uint32_t kPages = (kSlotMask + 1) / kPageSlots;
    static constexpr uint32_t kStripes = 64;
    Slot *slot(uint32_t idx) const;
    std::mutex m_lock; // the free list, the slot count and page allocation
    uint32_t m_count = 1; // slot 0 is never used
    std::vector<uint32_t> m_free;
    std::atomic<Slot *> m_pages[kPages] = {};
    std::mutex m_stripes[kStripes];
};

Table &table();

template <class T> std::shared_ptr<T> lookup(int id, Kind kind, int &status)
{
    std::shared_ptr<Object> o = table().get(id);
    if (!o) {
        status = DTK_INVALID_ID;
        return nullptr;
    }
    if (o->kind != kind) {
        status = DTK_WRONG_OBJECT_KIND;
        return nullptr;
    }
    status = DTK_NORMAL_COMPLETION;
    return std::static_pointer_cast<T>(o);
}

// Toolkit configuration file.
struct ServiceList {
    std::vector<std::string> sopClasses;
    std::vector<std::string> transferSyntaxes;
};

struct Config {
    std::map<std::string, ServiceList> serviceLists;
    std::map<std::string, std::string> serviceAliases; // name -> SOP class UID
    int listenPort = 104;
    int maxPdu = 65536;
    int acseTimeout = 30;
    int connectTimeout = 10;
    std::string logFile; // empty: DCMTK logs nowhere
    std::string logLevel = "warn";
    int jpegQuality = 90;        // lossy JPEG (1 to 100)
    double jpeg2000Ratio = 10.0; // lossy JPEG 2000 compression ratio
};

// Reads the configuration file; false with a reason on failure.
bool loadConfig(const std::string &path, Config &cfg, std::string &err);

struct Library {
    std::mutex lock;
    bool initialized = false;
    std::string configPath;
    Config cfg;
    T_ASC_Network *net = nullptr;
    int netPort = -1;
    std::map<int, std::string> apps; // registered applications by identifier
};
Library &lib();

// A presentation context a requester proposes.
struct ProposedContext {
    std::string sopClass;
    std::vector<std::string> syntaxes;
};
// The contexts of a service list made at run time; false when there is none of that name.
bool runtimeServiceList(const std::string &name, std::vector<ProposedContext> &out);
void clearRuntimeLists();
// A free of an identifier that is no longer live (tests count them).
void countStaleFree();

// Identifier of the application registered with this AE title, or -1.
int findApplication(const std::string &aeTitle);

// Transfer syntaxes.
const char *syntaxUid(int code);     // null when the code has no UID
int syntaxCode(const std::string &uid); // 0 when unknown

// Service names: interned, valid for the life of the process; they follow
// the configuration loaded last.
const char *serviceNameOf(const std::string &sopClassUid);
// The configuration's or the dictionary's name of a SOP class; false when it has none.
bool knownServiceNameOf(const std::string &sopClassUid, std::string &name);
bool sopClassOf(const std::string &serviceName, std::string &uid);
bool lookUpSopClass(const std::string &serviceName, std::string &uid); // uncached

// A message or a file; DTK_INVALID_ID or DTK_WRONG_OBJECT_KIND in `st` otherwise.
std::shared_ptr<Data> lookupData(int id, int &st);
// Values one at a time (idx from 0).
bool valueText(DcmElement *e, unsigned long idx, std::string &out);
unsigned long valueCount(DcmElement *e);
bool valueNumber(DcmElement *e, unsigned long idx, double &d, int64_t &i, bool &integral);

} // namespace dtk

namespace dtk {
// The item holding `tag` in a file, message or item, with its state; the
// data set it belongs to (null for an item not placed yet).
struct HolderRef {
    std::shared_ptr<Data> data;
    std::shared_ptr<Object> object;
    DcmItem *item = nullptr;
    HolderState *state = nullptr;
};
int holderOf(int id, unsigned long tag, bool forWriting, HolderRef &h);
// The toolkit's VR code of an element of a holder.
int vrCodeOf(DcmItem *holder, DcmElement *e);
// The element of a VR code (0 AE ... 27 SQ); EVR_UNKNOWN for none.
DcmEVR evrOfCode(int code);
// The elements of an item in tag order (the item's own list).
DcmList *elementsOf(DcmItem *item);
// Encapsulated pixel data as its encoded item stream (PS3.5 A.4): false when
// `e` holds no encapsulated form. The length alone with a null `out`.
bool encapsulatedStream(DcmElement *e, std::vector<Uint8> *out, unsigned long &length);
// An item stream made the encapsulated form of pixel data in `xfer`; false
// when the bytes are not one.
bool putEncapsulatedStream(DcmElement *e, E_TransferSyntax xfer, const Uint8 *bytes, size_t n);
} // namespace dtk

// Value getters of data sets and items (values.cpp).
int dtkGetValueToString(int id, unsigned long tag, int bufferSize, char *buffer);
int dtkGetValueToUInt(int id, unsigned long tag, unsigned int *value);
int dtkSetBinary(int id, unsigned long tag, const Uint8 *bytes, size_t n);
