// The DICOM toolkit layer as the storage daemon drives it, on bytes that
// arrive on an association: a peer on loopback sends the input and the
// acceptor side waits for the association, accepts it, reads each message,
// files a storage request (group 2 values, DICOM encoding into memory)
// and answers, exactly in the daemon's order of calls.
//
// fuzz_dicomtk_pdu sends the input as it is: the whole PDU stream. Its
// mutator reads the stream as PDUs and P-DATA-TF PDUs as lists of PDVs
// (context, control header, length, bytes), and splits, merges, moves and
// mis-sizes them, so that every packing of a message's fragments is tried.
// fuzz_dicomtk_dataset sends a well-formed association and storage request
// whose data set is the input (first byte: transfer syntax and how the data
// set is cut into fragments), so the mutations reach the data set parser.
#include "dicomtk/dicomtk.h"

#include "fuzz_common.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

const char *const kServiceList = "Storage_SCP_Service_List";
const char *const kOwnAet = "FUZZ_SCP";
int g_port = 0;
std::atomic<const char *> g_peerState{"not started"};

int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        abort();
    close(s);
    return ntohs(a.sin_port);
}

void Setup()
{
    signal(SIGPIPE, SIG_IGN);
    if (MC_Set_MergeINI(DICOMTK_CFG) != DTK_NORMAL_COMPLETION ||
        MC_Library_Initialization(nullptr, nullptr, nullptr) != DTK_NORMAL_COMPLETION)
        abort();
    g_port = FreePort();
    int appId = -1;
    if (MC_Set_Int_Config_Value(DTK_TCPIP_LISTEN_PORT, g_port) != DTK_NORMAL_COMPLETION ||
        MC_Set_Int_Config_Value(DTK_ACSE_TIMEOUT, 5) != DTK_NORMAL_COMPLETION ||
        MC_Register_Application(&appId, kOwnAet) != DTK_NORMAL_COMPLETION)
        abort();
    // The first wait opens the listening socket.
    int assocId = -1;
    if (MC_Wait_For_Association(kServiceList, 0, &appId, &assocId) == DTK_NORMAL_COMPLETION)
        MC_Abort_Association(&assocId);
}

// The peer: sends everything, then half-closes and reads what comes back.
void Peer(const std::string &bytes)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(g_port));
    g_peerState = "connecting";
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        abort();
    g_peerState = "connected";
    // Reset on close: thousands of connections a second leave no ports behind.
    linger lg{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // The acceptor side must end the association once the peer's bytes are
    // over; a peer still waiting after this long found a stall.
    timeval limit{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto stalled = [](const char *where) {
        fprintf(stderr, "peer: the acceptor side stalled (%s for 20 s)\n", where);
        __builtin_trap();
    };
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            stalled("sending");
        if (n <= 0)
            break;
        done += size_t(n);
    }
    shutdown(s, SHUT_WR);
    g_peerState = "sent everything";
    char sink[4096];
    for (;;) {
        ssize_t n = recv(s, sink, sizeof sink, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            stalled("waiting for the end of the association");
        if (n <= 0)
            break;
    }
    close(s);
    g_peerState = "done";
}

int Collect(char *, void *user, int size, void *data, int, int)
{
    auto *sum = static_cast<uint64_t *>(user);
    const auto *p = static_cast<const unsigned char *>(data);
    for (int i = 0; i < size; i += 97)
        *sum += p[i];
    *sum += unsigned(size);
    return DTK_NORMAL_COMPLETION;
}

int MetaVersion(int, unsigned long, int, void *, int *size, void **data, int *last)
{
    static unsigned char version[2] = {0x00, 0x01};
    *size = 2;
    *data = version;
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

// Group 2 values and the DICOM encoding, as the daemon files an object.
uint64_t File(int &msgId)
{
    uint64_t sum = 0;
    int syntax = 0;
    if (MC_Get_Message_Transfer_Syntax(msgId, &syntax) != DTK_NORMAL_COMPLETION ||
        MC_Message_To_File(msgId, "fuzz.dcm") != DTK_NORMAL_COMPLETION) {
        MC_Free_Message(&msgId);
        return 0;
    }
    int fileId = msgId;
    msgId = -1;
    char uid[66];
    bool ok = MC_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid) == DTK_NORMAL_COMPLETION &&
              MC_Set_Value_From_String(fileId, 0x00020010, uid) == DTK_NORMAL_COMPLETION &&
              MC_Set_Value_From_Function(fileId, 0x00020001, nullptr, MetaVersion) == DTK_NORMAL_COMPLETION &&
              MC_Get_Value_To_String(fileId, 0x00080016, sizeof uid, uid) == DTK_NORMAL_COMPLETION &&
              MC_Set_Value_From_String(fileId, 0x00020002, uid) == DTK_NORMAL_COMPLETION &&
              MC_Get_Value_To_String(fileId, 0x00080018, sizeof uid, uid) == DTK_NORMAL_COMPLETION &&
              MC_Set_Value_From_String(fileId, 0x00020003, uid) == DTK_NORMAL_COMPLETION &&
              MC_Set_Value_From_String(fileId, 0x00020016, kOwnAet) == DTK_NORMAL_COMPLETION;
    if (ok)
        sum += unsigned(MC_Write_File(fileId, 0, &sum, Collect));
    MC_Free_File(&fileId);
    return sum;
}

bool Respond(int &assocId, const char *serviceName, int command, int status)
{
    int rspId = -1;
    if (MC_Open_Message(&rspId, serviceName, command) != DTK_NORMAL_COMPLETION) {
        MC_Abort_Association(&assocId);
        return false;
    }
    int st = MC_Send_Response_Message(assocId, status, rspId);
    MC_Free_Message(&rspId);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Abort_Association(&assocId);
        return false;
    }
    return true;
}

uint64_t Serve()
{
    int appId = -1, assocId = -1;
    // A signal (the fuzzer's own timer) ends a wait early: like the daemon,
    // wait again.
    const auto t0 = std::chrono::steady_clock::now();
    const auto waited = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    int st;
    do
        st = MC_Wait_For_Association(kServiceList, 10, &appId, &assocId);
    while (st == DTK_TIMEOUT && waited() < 10);
    if (st == DTK_TIMEOUT) {
        fprintf(stderr, "acceptor: no association request after %.3f s (peer %s)\n", waited(), g_peerState.load());
        __builtin_trap();
    }
    if (st != DTK_NORMAL_COMPLETION)
        return unsigned(st);
    uint64_t sum = 0;
    DTK_ASSOC_INFO info;
    if (MC_Get_Association_Info(assocId, &info) != DTK_NORMAL_COMPLETION)
        __builtin_trap();
    sum += strlen(info.callingAETitle) + strlen(info.remoteImplementationClassUID);
    if (MC_Accept_Association(assocId) != DTK_NORMAL_COMPLETION) {
        MC_Abort_Association(&assocId);
        return sum;
    }
    for (int messages = 0; messages < 1000; ++messages) {
        int msgId = -1, command = 0;
        const char *serviceName = "";
        st = MC_Read_Message(assocId, 5, &msgId, &serviceName, &command);
        if (st != DTK_NORMAL_COMPLETION) {
            if (msgId != -1)
                MC_Free_Message(&msgId);
            if (st == DTK_TIMEOUT)
                MC_Abort_Association(&assocId);
            break;
        }
        if (command == DTK_C_ECHO_RQ) {
            MC_Free_Message(&msgId);
            if (!Respond(assocId, serviceName, DTK_C_ECHO_RSP, 0))
                break;
            continue;
        }
        char uid[65], cmd[65], cls[65], cmdCls[65];
        int status = 0;
        if (MC_Get_Value_To_String(msgId, 0x00080018, sizeof uid, uid) != DTK_NORMAL_COMPLETION) {
            MC_Free_Message(&msgId);
            status = 0xC000;
        } else {
            // The command's UIDs against the data set's, as the daemon checks them.
            bool same = MC_Get_Value_To_String(msgId, 0x00001000, sizeof cmd, cmd) == DTK_NORMAL_COMPLETION &&
                        strcmp(cmd, uid) == 0 &&
                        MC_Get_Value_To_String(msgId, 0x00080016, sizeof cls, cls) == DTK_NORMAL_COMPLETION &&
                        MC_Get_Value_To_String(msgId, 0x00000002, sizeof cmdCls, cmdCls) == DTK_NORMAL_COMPLETION &&
                        strcmp(cls, cmdCls) == 0;
            sum += strnlen(uid, sizeof uid) + (same ? 1 : 0);
            // Filed whether or not they match: the conversion and writing are what is fuzzed.
            sum += File(msgId);
        }
        if (!Respond(assocId, serviceName, DTK_C_STORE_RSP, status))
            break;
    }
    return sum;
}

#ifdef DICOMTK_FUZZ_DATASET
void Be16(std::string &o, unsigned v)
{
    o += char(v >> 8);
    o += char(v);
}
void Be32(std::string &o, uint32_t v)
{
    Be16(o, v >> 16);
    Be16(o, v & 0xFFFF);
}
void Le16(std::string &o, unsigned v)
{
    o += char(v);
    o += char(v >> 8);
}
void Le32(std::string &o, uint32_t v)
{
    Le16(o, v & 0xFFFF);
    Le16(o, v >> 16);
}
std::string Padded(const char *s, size_t n)
{
    std::string t(s);
    t.resize(n, ' ');
    return t;
}
std::string Item(int type, const std::string &body)
{
    std::string o;
    o += char(type);
    o += '\0';
    Be16(o, unsigned(body.size()));
    return o + body;
}
std::string Pdu(int type, const std::string &body)
{
    std::string o;
    o += char(type);
    o += '\0';
    Be32(o, uint32_t(body.size()));
    return o + body;
}
std::string Pdv(int pcId, bool command, bool last, const std::string &data)
{
    std::string o;
    Be32(o, uint32_t(data.size() + 2));
    o += char(pcId);
    o += char((command ? 1 : 0) | (last ? 2 : 0));
    return o + data;
}
void Element(std::string &o, unsigned elem, const std::string &value)
{
    Le16(o, 0x0000);
    Le16(o, elem);
    Le32(o, uint32_t(value.size()));
    o += value;
}
std::string Uid(const char *s)
{
    std::string u(s);
    if (u.size() % 2)
        u += '\0';
    return u;
}
std::string Us(unsigned v)
{
    std::string o;
    Le16(o, v);
    return o;
}

// A storage association around the data set: one presentation context in
// the chosen transfer syntax, one C-STORE request, then release.
std::string Wrap(const uint8_t *data, size_t size)
{
    static const char *const syntaxes[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2",
                                           "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.4.50",
                                           "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.90"};
    const char *const sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const uint8_t ctl = size ? data[0] : 0;
    if (size) {
        ++data;
        --size;
    }
    std::string rq;
    Be16(rq, 1);
    Be16(rq, 0);
    rq += Padded(kOwnAet, 16) + Padded("FUZZ_SCU", 16) + std::string(32, '\0');
    rq += Item(0x10, "1.2.840.10008.3.1.1.1");
    std::string pc;
    pc += char(1);
    pc += std::string(3, '\0');
    pc += Item(0x30, sopClass) + Item(0x40, syntaxes[ctl & 7]);
    rq += Item(0x20, pc);
    std::string max;
    Be32(max, 16384);
    rq += Item(0x50, Item(0x51, max) + Item(0x52, "1.2.3.4"));
    std::string out = Pdu(0x01, rq);

    std::string cmd;
    Element(cmd, 0x0002, Uid(sopClass));
    Element(cmd, 0x0100, Us(0x0001));
    Element(cmd, 0x0110, Us(1));
    Element(cmd, 0x0700, Us(0));
    Element(cmd, 0x0800, Us(0));
    Element(cmd, 0x1000, Uid("1.2.3.4.5"));
    std::string group;
    Le32(group, uint32_t(cmd.size()));
    std::string head;
    Element(head, 0x0000, group);
    out += Pdu(0x04, Pdv(1, true, true, head + cmd));

    // Fragments of 1 to 16 KB as the first byte asks.
    const size_t frag = size_t(1 + (ctl >> 3)) * 512;
    size_t at = 0;
    do {
        size_t n = std::min(frag, size - at);
        out += Pdu(0x04, Pdv(1, false, at + n == size, std::string(reinterpret_cast<const char *>(data) + at, n)));
        at += n;
    } while (at < size);
    out += Pdu(0x05, std::string(4, '\0'));
    return out;
}
#endif

#ifndef DICOMTK_FUZZ_DATASET
// ---- the structured mutator of the PDU stream ----
struct Pdv {
    uint8_t context = 1, control = 0;
    int64_t skew = 0; // added to the length field as written
    std::string bytes;
};
struct Unit {
    uint8_t type = 0;
    bool listed = false; // a P-DATA-TF PDU read as its PDVs
    int64_t skew = 0;
    std::string body;      // the body of any other PDU
    std::vector<Pdv> pdvs; // P-DATA-TF
};

uint32_t Be32At(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBe32(std::string &o, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        o += char((v >> (8 * i)) & 0xFF);
}

// The stream as PDUs; what does not parse as one ends the list as raw bytes.
std::vector<Unit> Parse(const uint8_t *d, size_t n, std::string &rest)
{
    std::vector<Unit> units;
    size_t at = 0;
    while (at + 6 <= n) {
        uint32_t len = Be32At(d + at + 2);
        if (len > n - at - 6)
            break;
        Unit u;
        u.type = d[at];
        const uint8_t *b = d + at + 6;
        bool whole = u.type == 0x04;
        for (size_t k = 0; whole && k < len;) {
            if (len - k < 6 || Be32At(b + k) < 2 || Be32At(b + k) > len - k - 4) {
                whole = false;
                break;
            }
            uint32_t pl = Be32At(b + k);
            Pdv v;
            v.context = b[k + 4];
            v.control = b[k + 5];
            v.bytes.assign(reinterpret_cast<const char *>(b + k + 6), pl - 2);
            u.pdvs.push_back(std::move(v));
            k += 4 + pl;
        }
        u.listed = whole;
        if (!whole) {
            u.pdvs.clear();
            u.body.assign(reinterpret_cast<const char *>(b), len);
        }
        units.push_back(std::move(u));
        at += 6 + len;
    }
    rest.assign(reinterpret_cast<const char *>(d + at), n - at);
    return units;
}

std::string Write(const std::vector<Unit> &units, const std::string &rest)
{
    std::string o;
    for (const Unit &u : units) {
        std::string body = u.body;
        for (const Pdv &v : u.pdvs) {
            PutBe32(body, uint32_t(int64_t(v.bytes.size()) + 2 + v.skew));
            body += char(v.context);
            body += char(v.control);
            body += v.bytes;
        }
        o += char(u.type);
        o += '\0';
        PutBe32(o, uint32_t(int64_t(body.size()) + u.skew));
        o += body;
    }
    return o + rest;
}

size_t Rand(unsigned &seed, size_t n)
{
    seed = seed * 1103515245u + 12345u;
    return n ? (seed >> 8) % n : 0;
}

// One structural change; false when the stream offers nothing for it.
bool Restructure(std::vector<Unit> &units, unsigned &seed)
{
    std::vector<size_t> data;
    for (size_t i = 0; i < units.size(); ++i)
        if (units[i].listed && !units[i].pdvs.empty())
            data.push_back(i);
    if (data.empty())
        return false;
    Unit &u = units[data[Rand(seed, data.size())]];
    size_t k = Rand(seed, u.pdvs.size());
    Pdv &v = u.pdvs[k];
    switch (Rand(seed, 9)) {
    case 0: { // split a fragment at an even offset (odd now and then)
        if (v.bytes.size() < 2)
            return false;
        size_t cutAt = 1 + Rand(seed, v.bytes.size() - 1);
        if (Rand(seed, 8))
            cutAt &= ~size_t(1);
        Pdv tail = v;
        tail.bytes = v.bytes.substr(cutAt);
        v.bytes.resize(cutAt);
        v.control &= uint8_t(~2);
        v.skew = 0;
        u.pdvs.insert(u.pdvs.begin() + long(k) + 1, std::move(tail));
        return true;
    }
    case 1: { // merge the next data PDU into this one
        size_t i = size_t(&u - units.data());
        if (i + 1 >= units.size() || !units[i + 1].listed)
            return false;
        for (Pdv &w : units[i + 1].pdvs)
            u.pdvs.push_back(std::move(w));
        units.erase(units.begin() + long(i) + 1);
        return true;
    }
    case 2: { // the PDVs from k on into a PDU of their own
        if (k == 0)
            return false;
        Unit next;
        next.type = 0x04;
        next.listed = true;
        next.pdvs.assign(u.pdvs.begin() + long(k), u.pdvs.end());
        u.pdvs.resize(k);
        size_t i = size_t(&u - units.data());
        units.insert(units.begin() + long(i) + 1, std::move(next));
        return true;
    }
    case 3: { // a wrong PDV length
        static const int64_t skews[] = {-3, -2, -1, 1, 2, 4, 6, 1 << 22, 0x7FFFFFFF};
        v.skew = skews[Rand(seed, sizeof skews / sizeof skews[0])];
        return true;
    }
    case 4: { // a wrong PDU length
        static const int64_t skews[] = {-6, -2, -1, 1, 3, 6};
        u.skew = skews[Rand(seed, sizeof skews / sizeof skews[0])];
        return true;
    }
    case 5: { // another context
        static const uint8_t ids[] = {1, 3, 5, 0, 255};
        v.context = ids[Rand(seed, sizeof ids)];
        return true;
    }
    case 6: // other control bits
        v.control = uint8_t(Rand(seed, 4));
        return true;
    case 7: { // swap two fragments of the PDU
        size_t j = Rand(seed, u.pdvs.size());
        std::swap(u.pdvs[k], u.pdvs[j]);
        return j != k;
    }
    default: { // bytes of one fragment mutated
        if (v.bytes.empty())
            return false;
        size_t had = v.bytes.size(), cap = had * 2 + 16;
        v.bytes.resize(cap);
        size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(&v.bytes[0]), had, cap);
        v.bytes.resize(n);
        return true;
    }
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (Setup(), true);
    (void)ready;
#ifdef DICOMTK_FUZZ_DATASET
    std::string bytes = Wrap(data, size);
#else
    std::string bytes(reinterpret_cast<const char *>(data), size);
#endif
    std::thread peer(Peer, std::move(bytes));
    uint64_t sum = Serve();
    peer.join();
    fuzz::Keep(sum);
    return 0;
}

#ifndef DICOMTK_FUZZ_DATASET
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    std::string rest;
    std::vector<Unit> units = Parse(data, size, rest);
    // Now and then plain byte mutation, and always when the stream has no PDU to work on.
    bool done = false;
    if (!units.empty() && Rand(seed, 5) != 0)
        for (int tries = 0; tries < 4 && !done; ++tries)
            done = Restructure(units, seed);
    if (!done)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::string out = Write(units, rest);
    if (out.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    memcpy(data, out.data(), out.size());
    return out.size();
}
#endif
