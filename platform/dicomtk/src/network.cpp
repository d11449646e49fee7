// Associations on the acceptor side and DIMSE messages over them.
#include "internal.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dtk {

Association::~Association()
{
    if (assoc) {
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
    if (ownNet)
        ASC_dropNetwork(&ownNet);
}

namespace {

void copyStr(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

std::string trimmed(const char *s)
{
    std::string t = s ? s : "";
    size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// The connection's socket accessor is protected; reach it through a
// pointer to member taken in a derived scope.
struct SocketAccess : DcmTransportConnection {
    static int of(DcmTransportConnection *c) { return int((c->*(&SocketAccess::getSocket))()); }
};


// The toolkit reads a PDU's 6-byte header and its body with separate calls,
// asking before each whether data is waiting: served from one receive into
// a buffer, a small message costs one system call instead of six. Reads of
// data at least as large as the buffer go straight to the caller.
//
// What arrives is framed here before the toolkit sees it: a P-DATA-TF PDU
// may carry several PDVs, and the toolkit's walk over the PDVs of one PDU
// is not safe (it misplaces the third and reads past the PDU). Each PDV is
// checked against what is left of its PDU and handed on as a PDU of its
// own, so the toolkit only ever meets one PDV per PDU. A PDU whose PDVs do
// not fit it ends the association: an A-ABORT goes out and the reader sees
// the connection closed.
//
// It also writes a data PDU's header and its data with two calls: the
// header is held back and leaves with the data, so the peer gets one
// segment and is woken once, not twice.
class BufferedConnection : public DcmTCPConnection {
public:
    explicit BufferedConnection(DcmNativeSocketType s) : DcmTCPConnection(s) {}

    bool framingFailed() const { return m_failed; }
    bool closed() const { return m_closed; }

    ssize_t write(void *buf, size_t nbyte) override
    {
        if (!m_held && isDataPduHeader(buf, nbyte)) {
            memcpy(m_head, buf, sizeof m_head);
            m_held = true;
            return ssize_t(nbyte);
        }
        if (!m_held)
            return DcmTCPConnection::write(buf, nbyte);
        m_held = false;
        iovec iov[2] = {{m_head, sizeof m_head}, {buf, nbyte}};
        return writeAll(iov, 2) ? ssize_t(nbyte) : -1;
    }

    ssize_t read(void *buf, size_t nbyte) override
    {
        char *out = static_cast<char *>(buf);
        while (!m_failed && nbyte > 0) {
            if (m_outPos < m_outEnd) {
                size_t n = std::min(nbyte, m_outEnd - m_outPos);
                memcpy(out, m_out + m_outPos, n);
                m_outPos += n;
                return ssize_t(n);
            }
            if (m_bodyLeft > 0) {
                size_t want = size_t(std::min<uint64_t>(nbyte, m_bodyLeft));
                ssize_t n;
                if (m_pos < m_end) {
                    n = ssize_t(std::min(want, m_end - m_pos));
                    memcpy(out, m_buf + m_pos, size_t(n));
                    m_pos += size_t(n);
                } else if (want >= sizeof m_buf) {
                    n = DcmTCPConnection::read(out, want);
                    if (n <= 0) {
                        m_closed = n == 0 || errno != EINTR;
                        return n;
                    }
                } else {
                    ssize_t r = fill();
                    if (r <= 0)
                        return r;
                    continue;
                }
                m_bodyLeft -= uint64_t(n);
                return n;
            }
            // A header: of a PDU, or of the next PDV of the data PDU being read.
            if (m_pduLeft > 0 && m_pduLeft < 6) {
                fail();
                break;
            }
            if (m_headHave < sizeof m_headIn) {
                if (m_pos == m_end) {
                    ssize_t r = fill();
                    if (r <= 0)
                        return r;
                }
                size_t n = std::min(sizeof m_headIn - m_headHave, m_end - m_pos);
                memcpy(m_headIn + m_headHave, m_buf + m_pos, n);
                m_pos += n;
                m_headHave += n;
                continue;
            }
            m_headHave = 0;
            if (!frame())
                fail();
        }
        return 0;
    }

    OFBool networkDataAvailable(int timeout) override
    {
        return m_failed || m_outPos < m_outEnd || m_pos < m_end || DcmTCPConnection::networkDataAvailable(timeout);
    }

private:
    static uint32_t be32(const unsigned char *b)
    {
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }

    // P-DATA-TF: type 4, PDU length = PDV length + 4, one PDV header.
    static bool isDataPduHeader(const void *buf, size_t n)
    {
        const unsigned char *b = static_cast<const unsigned char *>(buf);
        return n == 12 && b[0] == 0x04 && be32(b + 2) == be32(b + 6) + 4;
    }

    bool writeAll(iovec *v, int count)
    {
        while (count > 0) {
            ssize_t r = ::writev(int(getSocket()), v, count);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            for (size_t k = size_t(r); k > 0 && count > 0;) {
                size_t n = std::min(k, v->iov_len);
                v->iov_base = static_cast<char *>(v->iov_base) + n;
                v->iov_len -= n;
                k -= n;
                if (v->iov_len == 0) {
                    ++v;
                    --count;
                }
            }
            while (count > 0 && v->iov_len == 0) {
                ++v;
                --count;
            }
        }
        return true;
    }

    ssize_t fill()
    {
        ssize_t r = DcmTCPConnection::read(m_buf, sizeof m_buf);
        if (r > 0) {
            m_pos = 0;
            m_end = size_t(r);
        } else {
            m_closed = r == 0 || errno != EINTR;
        }
        return r;
    }

    // The header in m_headIn is complete: decides what the toolkit gets.
    bool frame()
    {
        const unsigned char *h = m_headIn;
        if (m_pduLeft == 0) {
            uint32_t len = be32(h + 2);
            if (h[0] == 0x04) {
                // A data PDU holds at least one PDV header.
                if (len < 6)
                    return false;
                m_pduLeft = len;
                return true;
            }
            memcpy(m_out, h, 6);
            m_outPos = 0;
            m_outEnd = 6;
            m_bodyLeft = len;
            return true;
        }
        // A PDV: its length counts the context and control bytes and must
        // stay within its PDU.
        uint32_t len = be32(h);
        if (len < 2 || uint64_t(len) + 4 > m_pduLeft)
            return false;
        m_pduLeft -= uint64_t(len) + 4;
        m_out[0] = 0x04;
        m_out[1] = 0;
        uint32_t pdu = len + 4;
        for (int i = 0; i < 4; ++i)
            m_out[2 + i] = char((pdu >> (24 - 8 * i)) & 0xFF);
        memcpy(m_out + 6, h, 6);
        m_outPos = 0;
        m_outEnd = 12;
        m_bodyLeft = len - 2;
        return true;
    }

    void fail()
    {
        m_failed = true;
        // A-ABORT from the service provider: invalid PDU parameter value.
        unsigned char abortPdu[10] = {0x07, 0, 0, 0, 0, 4, 0, 0, 2, 6};
        iovec v = {abortPdu, sizeof abortPdu};
        writeAll(&v, 1);
    }

    char m_buf[16 * 1024];
    size_t m_pos = 0, m_end = 0;
    unsigned char m_headIn[6];
    size_t m_headHave = 0;
    char m_out[12];
    size_t m_outPos = 0, m_outEnd = 0;
    uint64_t m_bodyLeft = 0; // bytes of the current PDU or PDV body still to pass on
    uint64_t m_pduLeft = 0;  // bytes of the current data PDU after the current PDV
    bool m_failed = false;
    bool m_closed = false; // the peer closed the connection, or reading it failed
    unsigned char m_head[12];
    bool m_held = false;
};

class BufferedLayer : public DcmTransportLayer {
public:
    DcmTransportConnection *createConnection(DcmNativeSocketType s, OFBool secure) override
    {
        socketTaken();
        return secure ? nullptr : new BufferedConnection(s);
    }
};

} // namespace

int socketOf(T_ASC_Association *a)
{
    DcmTransportConnection *c = DUL_getTransportConnection(a->DULassociation);
    return c ? SocketAccess::of(c) : -1;
}

DcmTransportLayer *newBufferedLayer() { return new BufferedLayer; }

namespace {
BufferedConnection *bufferedOf(T_ASC_Association *a)
{
    return a ? dynamic_cast<BufferedConnection *>(DUL_getTransportConnection(a->DULassociation)) : nullptr;
}
} // namespace

bool framingFailed(T_ASC_Association *a)
{
    BufferedConnection *c = bufferedOf(a);
    return c && c->framingFailed();
}

bool peerClosed(T_ASC_Association *a)
{
    BufferedConnection *c = bufferedOf(a);
    return !c || c->closed();
}

void setNoDelay(int fd)
{
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

void fillPeerAddress(int fd, DTK_ASSOC_INFO &info)
{
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0)
        return;
    char ip[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        auto *p4 = reinterpret_cast<sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &p4->sin_addr, ip, sizeof ip);
        info.remotePort = ntohs(p4->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        auto *p6 = reinterpret_cast<sockaddr_in6 *>(&peer);
        inet_ntop(AF_INET6, &p6->sin6_addr, ip, sizeof ip);
        info.remotePort = ntohs(p6->sin6_port);
    }
    snprintf(info.remoteIPAddress, sizeof info.remoteIPAddress, "%s", ip);
}

namespace {

// The association is over: drop the connection and forget the identifier.
void endAssociation(int id)
{
    table().remove(id);
}

// Data sets larger than this are streamed from the network into the file.
const size_t kStreamFrom = 1024 * 1024;

} // namespace

// A received command's condition turned into a status.
int readStatus(const OFCondition &c, bool inData, T_ASC_Association *a)
{
    if (c == DIMSE_NODATAAVAILABLE)
        return inData ? DTK_TIMEOUT_IN_TRANSFER : DTK_TIMEOUT;
    if (c == DUL_PEERREQUESTEDRELEASE)
        return DTK_ASSOCIATION_CLOSED;
    if (c == DUL_PEERABORTEDASSOCIATION)
        return DTK_ASSOCIATION_ABORTED;
    if (c == DUL_NETWORKCLOSED || c == DUL_READTIMEOUT)
        return DTK_NETWORK_SHUT_DOWN;
    // The toolkit's failed message read covers both a lost connection and
    // a malformed message (fragments out of order, a command that does not
    // parse, an unknown context).
    if (c == DIMSE_READPDVFAILED || c == DIMSE_RECEIVEFAILED)
        return peerClosed(a) ? DTK_NETWORK_SHUT_DOWN : DTK_INVALID_MESSAGE_RECEIVED;
    return DTK_INVALID_MESSAGE_RECEIVED;
}

// Reads the next fragment of the data set being received.
static int nextFragment(Association &as, DUL_PDV &pdv)
{
    if (as.ended)
        return DTK_ASSOCIATION_ABORTED;
    OFCondition c = DUL_NextPDV(&as.assoc->DULassociation, &pdv);
    if (c.bad()) {
        if (!DUL_dataWaiting(as.assoc->DULassociation, as.readTimeout)) {
            as.ended = true;
            ASC_abortAssociation(as.assoc);
            return DTK_TIMEOUT_IN_TRANSFER;
        }
        c = DUL_ReadPDVs(&as.assoc->DULassociation, nullptr, DUL_BLOCK, as.readTimeout);
        if (c.good() || c == DUL_PDATAPDUARRIVED)
            c = DUL_NextPDV(&as.assoc->DULassociation, &pdv);
        if (c.bad()) {
            as.ended = true;
            if (framingFailed(as.assoc))
                return DTK_INVALID_MESSAGE_RECEIVED; // already aborted
            int s = readStatus(c, true, as.assoc);
            if (s == DTK_TIMEOUT_IN_TRANSFER || s == DTK_INVALID_MESSAGE_RECEIVED || s == DTK_ASSOCIATION_CLOSED) {
                ASC_abortAssociation(as.assoc);
                s = s == DTK_ASSOCIATION_CLOSED ? DTK_INVALID_MESSAGE_RECEIVED : s;
            }
            return s;
        }
    }
    // A command fragment within a data set, or a fragment on a context that
    // was not accepted, breaks the protocol.
    T_ASC_PresentationContext pc;
    if (pdv.pdvType != DUL_DATASETPDV ||
        ASC_findAcceptedPresentationContext(as.assoc->params, pdv.presentationContextID, &pc).bad()) {
        as.ended = true;
        ASC_abortAssociation(as.assoc);
        return DTK_INVALID_MESSAGE_RECEIVED;
    }
    if (pdv.presentationContextID != as.dataPresId)
        as.foreignData = true;
    if (as.walker)
        as.walker->feed(pdv.data, pdv.fragmentLength);
    if (pdv.lastPDV)
        as.dataPending = false;
    return DTK_NORMAL_COMPLETION;
}

// The walk of the data set coming in found its structure broken: DCMTK's
// reader must not see it (paused within an element filed out of order, it
// reads on into another; a broken length is allocated before it is found).
bool walkBroken(const Association &as) { return as.walker && as.walker->badAt() != ~uint64_t(0); }

// Elements out of order or given twice so far: DCMTK reads the set in one piece.
bool flawed(const Association &as) { return as.walker && as.walker->flaw() != DataSetWalker::NoFlaw; }

int commandReadFailed(Association &as, int assocId, const OFCondition &c)
{
    if (framingFailed(as.assoc)) {
        // The framing check has sent the A-ABORT.
        as.ended = true;
        table().remove(assocId);
        return DTK_INVALID_MESSAGE_RECEIVED;
    }
        int s = readStatus(c, false, as.assoc);
    if (s == DTK_TIMEOUT)
        return s;
    if (s == DTK_ASSOCIATION_CLOSED)
        ASC_acknowledgeRelease(as.assoc);
    else if (s == DTK_INVALID_MESSAGE_RECEIVED)
        ASC_abortAssociation(as.assoc);
    as.ended = true;
    table().remove(assocId);
    return s;
}

int pullDataSet(Association &as, const std::function<int(const char *, size_t, bool)> &sink)
{
    int refused = DTK_NORMAL_COMPLETION;
    while (as.dataPending) {
        DUL_PDV pdv;
        int st = nextFragment(as, pdv);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
        if (sink && refused == DTK_NORMAL_COMPLETION)
            refused = sink(static_cast<const char *>(pdv.data), pdv.fragmentLength, !as.dataPending);
    }
    return refused;
}

} // namespace dtk

using namespace dtk;

extern "C" {

int MC_Wait_For_Association(const char *serviceList, int timeoutSeconds, int *appId, int *assocId)
{
    if (!appId || !assocId || !serviceList)
        return DTK_INVALID_ARGUMENT;
    *appId = -1;
    *assocId = -1;
    Library &l = lib();
    ServiceList sl;
    bool listening;
    {
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.initialized)
            return DTK_NOT_INITIALIZED;
        auto it = l.cfg.serviceLists.find(serviceList);
        if (it == l.cfg.serviceLists.end())
            return DTK_INVALID_SERVICE_LIST;
        sl = it->second;
        listening = acceptor().listen(l.cfg.listenPort, l.cfg.acseTimeout, l.cfg.maxPdu, newBufferedLayer);
    }
    if (!listening) {
        // Still a wait: a caller polling in a loop must not spin.
        sleep(unsigned(timeoutSeconds > 0 ? timeoutSeconds : 0));
        return DTK_LISTEN_FAILED;
    }

    T_ASC_Association *a = nullptr;
    int got = acceptor().next(timeoutSeconds, a);
    if (got != DTK_NORMAL_COMPLETION)
        return got;
    auto as = std::make_shared<Association>();
    as->assoc = a;

    // Small responses must not wait for the delayed acknowledgement.
    int fd = socketOf(a);
    setNoDelay(fd);

    DTK_ASSOC_INFO &info = as->info;
    char calling[65] = {}, called[65] = {}, responding[65] = {};
    ASC_getAPTitles(a->params, calling, sizeof calling, called, sizeof called, responding, sizeof responding);
    copyStr(info.callingAETitle, sizeof info.callingAETitle, trimmed(calling).c_str());
    copyStr(info.calledAETitle, sizeof info.calledAETitle, trimmed(called).c_str());
    char callingAddr[256] = {}, calledAddr[256] = {};
    ASC_getPresentationAddresses(a->params, callingAddr, sizeof callingAddr, calledAddr, sizeof calledAddr);
    copyStr(info.remoteHostName, sizeof info.remoteHostName, callingAddr);
    fillPeerAddress(fd, info);
    copyStr(info.remoteImplementationVersion, sizeof info.remoteImplementationVersion,
            a->params->theirImplementationVersionName);
    copyStr(info.remoteImplementationClassUID, sizeof info.remoteImplementationClassUID,
            a->params->theirImplementationClassUID);

    // The called AE title names the application the association is for.
    int app = findApplication(info.calledAETitle);
    if (app < 0) {
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
                                      ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED};
        ASC_rejectAssociation(a, &rej);
        return DTK_CALLED_AE_NOT_RECOGNIZED; // the association object is dropped with `as`
    }
    as->appId = app;

    std::vector<const char *> sops, xfers;
    for (auto &s : sl.sopClasses)
        sops.push_back(s.c_str());
    for (auto &x : sl.transferSyntaxes)
        xfers.push_back(x.c_str());
    if (!sops.empty() && !xfers.empty())
        ASC_acceptContextsWithPreferredTransferSyntaxes(a->params, sops.data(), int(sops.size()), xfers.data(),
                                                        int(xfers.size()));

    int id = table().add(as);
    if (id < 0) {
        T_ASC_RejectParameters rej = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
                                      ASC_REASON_SP_PRES_TEMPORARYCONGESTION};
        ASC_rejectAssociation(a, &rej);
        return DTK_SYSTEM_ERROR;
    }
    *appId = app;
    *assocId = id;
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Association_Info(int assocId, DTK_ASSOC_INFO *info)
{
    if (!info)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    *info = as->info;
    return DTK_NORMAL_COMPLETION;
}

int MC_Accept_Association(int assocId)
{
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    if (as->acknowledged)
        return DTK_ASSOCIATION_STATE;
    if (ASC_acknowledgeAssociation(as->assoc).bad()) {
        endAssociation(assocId);
        return DTK_NETWORK_SHUT_DOWN;
    }
    as->acknowledged = true;
    return DTK_NORMAL_COMPLETION;
}

int MC_Reject_Association(int *assocId, int reason)
{
    if (!assocId)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto as = lookup<Association>(*assocId, Kind::Association, st);
    if (!as)
        return st;
    if (as->acknowledged)
        return DTK_ASSOCIATION_STATE;
    T_ASC_RejectParameters rej;
    switch (reason) {
    case DTK_REJECT_TRANSIENT_NO_REASON:
        rej = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_NOREASON};
        break;
    case DTK_REJECT_CALLING_AE_NOT_RECOGNIZED:
        rej = {ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_CALLINGAETITLENOTRECOGNIZED};
        break;
    case DTK_REJECT_TEMPORARY_CONGESTION:
        rej = {ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
               ASC_REASON_SP_PRES_TEMPORARYCONGESTION};
        break;
    default:
        return DTK_INVALID_ARGUMENT;
    }
    OFCondition c = ASC_rejectAssociation(as->assoc, &rej);
    endAssociation(*assocId);
    *assocId = -1;
    return c.good() ? DTK_NORMAL_COMPLETION : DTK_NETWORK_SHUT_DOWN;
}

int MC_Abort_Association(int *assocId)
{
    if (!assocId)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto as = lookup<Association>(*assocId, Kind::Association, st);
    if (!as)
        return st;
    if (!as->ended)
        ASC_abortAssociation(as->assoc);
    as->ended = true;
    endAssociation(*assocId);
    *assocId = -1;
    return DTK_NORMAL_COMPLETION;
}

int MC_Read_Message(int assocId, int timeoutSeconds, int *msgId, const char **serviceName, int *command)
{
    if (!msgId || !serviceName || !command)
        return DTK_INVALID_ARGUMENT;
    *msgId = -1;
    *serviceName = "";
    *command = 0;
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    if (as->requestor)
        return readResponse(as, assocId, timeoutSeconds, msgId, serviceName, command);
    if (!as->acknowledged)
        return DTK_ASSOCIATION_STATE;
    T_ASC_Association *a = as->assoc;
    int timeout = timeoutSeconds < 1 ? 1 : timeoutSeconds;
    if (as->dataPending) {
        int st0 = pullDataSet(*as, nullptr);
        if (as->ended) {
            endAssociation(assocId);
            return st0;
        }
    }

    T_ASC_PresentationContextID presId = 0;
    T_DIMSE_Message req;
    memset(&req, 0, sizeof req);
    OFCondition c = DIMSE_receiveCommand(a, DIMSE_NONBLOCKING, timeout, &presId, &req, nullptr);
    if (c.bad())
        return commandReadFailed(*as, assocId, c);

    auto msg = std::make_shared<Data>(Kind::Message);
    PendingRequest p;
    p.valid = true;
    p.presId = presId;
    bool hasData = false;
    switch (req.CommandField) {
    case DIMSE_C_STORE_RQ:
        p.command = DTK_C_STORE_RQ;
        p.messageId = req.msg.CStoreRQ.MessageID;
        p.sopClassUid = req.msg.CStoreRQ.AffectedSOPClassUID;
        p.sopInstanceUid = req.msg.CStoreRQ.AffectedSOPInstanceUID;
        hasData = req.msg.CStoreRQ.DataSetType != DIMSE_DATASET_NULL;
        break;
    case DIMSE_C_ECHO_RQ:
        p.command = DTK_C_ECHO_RQ;
        p.messageId = req.msg.CEchoRQ.MessageID;
        p.sopClassUid = req.msg.CEchoRQ.AffectedSOPClassUID;
        break;
    default:
        // Commands this side does not serve end the association.
        ASC_abortAssociation(a);
        endAssociation(assocId);
        return DTK_INVALID_MESSAGE_RECEIVED;
    }

    T_ASC_PresentationContext pc;
    if (ASC_findAcceptedPresentationContext(a->params, presId, &pc).bad()) {
        ASC_abortAssociation(a);
        endAssociation(assocId);
        return DTK_INVALID_MESSAGE_RECEIVED;
    }
    msg->syntax = syntaxCode(pc.acceptedTransferSyntax);
    msg->command = p.command;
    msg->serviceName = serviceNameOf(p.sopClassUid);

    auto *ds = new DcmDataset();
    msg->file.reset(new DcmFileFormat(ds, OFFalse));
    if (hasData) {
        // The encoding is kept as received; only what lies before the pixel
        // data is parsed now. Of a large data set only the start is read
        // here, the rest when the file is written.
        as->readTimeout = timeout;
        as->dataPending = true;
        as->dataPresId = presId;
        as->foreignData = false;
        auto raw = std::make_unique<RawBytes>();
        const char *uid = syntaxUid(msg->syntax);
        E_TransferSyntax xfer = uid ? DcmXfer(uid).getXfer() : EXS_Unknown;
        // A data set streamed into its file is checked on the way; a
        // compressed one cannot be, so it is read whole.
        as->walker.reset();
        if (xfer != EXS_Unknown && DcmXfer(xfer).getStreamCompression() == ESC_none)
            as->walker = std::make_unique<DataSetWalker>(DcmXfer(xfer).isExplicitVR(),
                                                         DcmXfer(xfer).getByteOrder() == EBO_BigEndian);
        // A deflated one is walked inflated as it comes: gathering ends at
        // its first break, the rest is drained.
        std::unique_ptr<InflatingWalker> inflating;
        if (xfer != EXS_Unknown && !as->walker)
            inflating = std::make_unique<InflatingWalker>();
        bool parsed = false;
        size_t parsedAt = 0;
        while (as->dataPending) {
            DUL_PDV pdv;
            int st = nextFragment(*as, pdv);
            if (st != DTK_NORMAL_COMPLETION) {
                endAssociation(assocId);
                return st;
            }
            raw->append(static_cast<const char *>(pdv.data), pdv.fragmentLength);
            if (inflating) {
                inflating->feed(static_cast<const char *>(pdv.data), pdv.fragmentLength);
                if (inflating->broken())
                    break;
                continue;
            }
            if (!as->dataPending || xfer == EXS_Unknown)
                continue;
            // DCMTK meets only bytes the walk has found sound (see walkBroken);
            // the rest of a broken set is drained, not kept.
            if (walkBroken(*as))
                break;
            if (raw->size() - parsedAt >= 64 * 1024 || raw->size() >= kStreamFrom) {
                parsedAt = raw->size();
                DcmDataset head;
                OFCondition c = parseRawPrefix(*raw, xfer, head, DCM_PixelData, flawed(*as));
                parsed = c.good();
            }
            if (parsed && raw->size() >= kStreamFrom && as->walker)
                break;
        }
        if (as->dataPending) {
            msg->source = as;
        }
        // A whole data set must parse to its end; of a streamed one the part
        // before the pixel data is parsed here, the rest checked as it passes.
        // Elements out of order or given twice are read in one piece.
        int walked = DTK_INVALID_DATA_SET;
        if (as->walker)
            walked = as->walker->complete() ? int(DTK_NORMAL_COMPLETION) : breakStatus(*as->walker);
        else if (inflating)
            walked = deflatedSetStatus(*inflating);
        if (as->foreignData)
            msg->dataStatus = DTK_DATA_ON_OTHER_CONTEXT;
        else if (xfer == EXS_Unknown)
            msg->dataStatus = DTK_INVALID_DATA_SET;
        else if (inflating && (as->dataPending || walked != DTK_NORMAL_COMPLETION))
            msg->dataStatus = walked; // broken on the way (the rest is drained), or not whole
        else if (as->dataPending && !walkBroken(*as) &&
                 parseRawPrefix(*raw, xfer, *ds, DCM_PixelData, flawed(*as)).good())
            msg->partial = true;
        else if (!as->dataPending && walked == DTK_NORMAL_COMPLETION &&
                 parseRaw(*raw, xfer, *ds, DCM_UndefinedTagKey, flawed(*as)).good())
            msg->partial = false; // a set cut within an element may still parse: the walker sees it
        else if (walkBroken(*as) || (!as->dataPending && walked != DTK_NORMAL_COMPLETION))
            msg->dataStatus = as->walker ? breakStatus(*as->walker) : walked;
        else
            msg->dataStatus = DTK_INVALID_DATA_SET;
        if (msg->dataStatus == DTK_NORMAL_COMPLETION) {
            ds->updateOriginalXfer();
            msg->raw = std::move(raw);
        } else {
            // The request stays answerable; what is left of the data is drained.
            ds->clear();
            msg->source.reset();
        }
    }
    msg->commandSopClass = p.sopClassUid;
    msg->commandSopInstance = p.sopInstanceUid;

    int id = table().add(msg);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    as->pending = p;
    *msgId = id;
    *serviceName = msg->serviceName;
    *command = msg->command;
    return DTK_NORMAL_COMPLETION;
}

int MC_Send_Response_Message(int assocId, int responseStatus, int msgId)
{
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    auto rsp = lookup<Data>(msgId, Kind::Message, st);
    if (!rsp)
        return st;
    PendingRequest &p = as->pending;
    if (!p.valid || !as->acknowledged || as->ended)
        return DTK_ASSOCIATION_STATE;
    // The request's data set is read to its end before the answer goes out.
    if (as->dataPending) {
        int st0 = pullDataSet(*as, nullptr);
        if (as->ended)
            return st0;
    }
    T_DIMSE_Message m;
    memset(&m, 0, sizeof m);
    if (rsp->command == DTK_C_STORE_RSP && p.command == DTK_C_STORE_RQ) {
        m.CommandField = DIMSE_C_STORE_RSP;
        T_DIMSE_C_StoreRSP &r = m.msg.CStoreRSP;
        r.MessageIDBeingRespondedTo = p.messageId;
        OFStandard::strlcpy(r.AffectedSOPClassUID, p.sopClassUid.c_str(), sizeof r.AffectedSOPClassUID);
        OFStandard::strlcpy(r.AffectedSOPInstanceUID, p.sopInstanceUid.c_str(), sizeof r.AffectedSOPInstanceUID);
        r.DataSetType = DIMSE_DATASET_NULL;
        r.DimseStatus = Uint16(responseStatus);
        r.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    } else if (rsp->command == DTK_C_ECHO_RSP && p.command == DTK_C_ECHO_RQ) {
        m.CommandField = DIMSE_C_ECHO_RSP;
        T_DIMSE_C_EchoRSP &r = m.msg.CEchoRSP;
        r.MessageIDBeingRespondedTo = p.messageId;
        OFStandard::strlcpy(r.AffectedSOPClassUID, p.sopClassUid.c_str(), sizeof r.AffectedSOPClassUID);
        r.DataSetType = DIMSE_DATASET_NULL;
        r.DimseStatus = Uint16(responseStatus);
        r.opts = O_ECHO_AFFECTEDSOPCLASSUID;
    } else {
        return DTK_INVALID_ARGUMENT;
    }
    OFCondition c = DIMSE_sendMessageUsingMemoryData(as->assoc, p.presId, &m, nullptr, nullptr, nullptr, nullptr);
    if (c.bad())
        return DTK_NETWORK_SHUT_DOWN;
    p.valid = false;
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"
