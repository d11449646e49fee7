/*
 * Builds DICOM upper layer PDUs by hand, exchanges them over a loopback TCP socket and picks the
 * answers apart. The little-endian helpers serve the command set, the big-endian ones the PDU,
 * item and PDV headers around it. A caller runs associate first, since it opens the socket the
 * other calls use and fills the list that result searches; then a command, its data and readStatus
 * follow, and release or sendAbort ends the exchange. Outgoing PDUs pass through sendBytes, and
 * whole incoming ones through readPdu.
 */
#include "rawpdu.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawpdu {

namespace {

void be16(std::string &s, uint16_t v)
{
    s += char(v >> 8);
    s += char(v & 0xFF);
}

void be32(std::string &s, uint32_t v)
{
    be16(s, uint16_t(v >> 16));
    be16(s, uint16_t(v & 0xFFFF));
}

void le16(std::string &s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}

void le32(std::string &s, uint32_t v)
{
    le16(s, uint16_t(v & 0xFFFF));
    le16(s, uint16_t(v >> 16));
}

uint32_t rd32be(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
           uint8_t(s[at + 3]);
}

uint16_t rd16be(const std::string &s, size_t at) { return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1])); }

uint32_t rd32le(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

// The length field has 16 bits, so the body must stay below 65536 bytes.
std::string item(uint8_t type, const std::string &body)
{
    std::string s;
    s += char(type);
    s += char(0);
    be16(s, uint16_t(body.size()));
    return s + body;
}

// AE titles have a fixed width of 16: shorter ones are padded with blanks, longer ones cut.
std::string aeTitle(const char *t)
{
    std::string s = t;
    s.resize(16, ' ');
    return s;
}

// Implicit VR layout: group, element, 32-bit length, value. The group is fixed at 0000, so this
// writes command elements and nothing else.
void element(std::string &s, uint16_t elem, const std::string &value)
{
    le16(s, 0x0000);
    le16(s, elem);
    le32(s, uint32_t(value.size()));
    s += value;
}

std::string us(uint16_t v)
{
    std::string s;
    le16(s, v);
    return s;
}

// DICOM values have even length, and UIDs are padded with a null: 17 characters become 18 bytes.
std::string ui(std::string v)
{
    if (v.size() % 2)
        v += '\0';
    return v;
}

bool waitReadable(int fd, int timeoutSeconds)
{
    pollfd p = {fd, POLLIN, 0};
    int r;
    // A signal restarts the wait with the full time-out. A hang-up also counts as readable, and
    // the recv that follows reports it.
    do
        r = poll(&p, 1, timeoutSeconds * 1000);
    while (r < 0 && errno == EINTR);
    return r == 1;
}

// TCP may deliver the bytes in pieces, so it reads on until n have come. The time-out applies to
// each piece, not to the sum.
bool readFull(int fd, char *p, size_t n, int timeoutSeconds)
{
    while (n > 0) {
        if (!waitReadable(fd, timeoutSeconds))
            return false;
        ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

} // namespace

std::string storeCommand(const std::string &sopClass, const std::string &sopInstance, uint16_t messageId)
{
    std::string rest;
    element(rest, 0x0002, ui(sopClass));
    element(rest, 0x0100, us(0x0001));
    element(rest, 0x0110, us(messageId));
    element(rest, 0x0700, us(0x0000));
    element(rest, 0x0800, us(0x0000)); // a data set follows
    element(rest, 0x1000, ui(sopInstance));
    std::string s;
    // The group length counts the bytes after its own element, so the rest must be built first.
    // Each 16-bit element adds 4 + 4 + 2 = 10 bytes to it.
    std::string len;
    le32(len, uint32_t(rest.size()));
    element(s, 0x0000, len);
    return s + rest;
}

Link::~Link() { close(); }

void Link::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second call, such as the destructor's after an explicit close, do nothing.
    m_fd = -1;
}

std::string pdu(uint8_t type, const std::string &body)
{
    std::string s;
    s += char(type);
    s += char(0);
    be32(s, uint32_t(body.size()));
    return s + body;
}

std::string pdv(uint8_t id, uint8_t control, const std::string &data)
{
    std::string s;
    // The length includes the context and control bytes: 16000 data bytes give 16002.
    be32(s, uint32_t(data.size() + 2));
    s += char(id);
    s += char(control);
    return s + data;
}

bool Link::sendBytes(const std::string &s)
{
    const char *p = s.data();
    size_t n = s.size();
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test program. send may also take only a part, hence the loop.
        ssize_t k = ::send(m_fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool Link::readPdu(uint8_t &type, std::string &body, int timeoutSeconds)
{
    char head[6];
    if (!readFull(m_fd, head, sizeof head, timeoutSeconds))
        return false;
    type = uint8_t(head[0]);
    uint32_t len = rd32be(std::string(head, 6), 2);
    // Bounds the allocation below, as the length comes from the peer.
    if (len > 64 * 1024 * 1024)
        return false;
    body.assign(len, '\0');
    return len == 0 || readFull(m_fd, body.data(), len, timeoutSeconds);
}

bool Link::associate(int port, const char *calling, const char *called, const std::vector<Context> &contexts,
                     std::string &err)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        err = "connect";
        return false;
    }
    std::string rq;
    be16(rq, 1);
    be16(rq, 0);
    // The called title comes before the calling one, followed by 32 reserved bytes.
    rq += aeTitle(called) + aeTitle(calling) + std::string(32, '\0');
    rq += item(0x10, "1.2.840.10008.3.1.1.1");
    for (const Context &c : contexts) {
        std::string pc;
        pc += char(c.id);
        pc += std::string(3, '\0');
        pc += item(0x30, c.abstractSyntax) + item(0x40, c.transferSyntax);
        rq += item(0x20, pc);
    }
    std::string maxLen;
    be32(maxLen, 16384);
    rq += item(0x50, item(0x51, maxLen) + item(0x52, "1.2.826.0.1.3680043.2.1143.99"));
    if (!sendPdu(0x01, rq)) {
        err = "send";
        return false;
    }
    uint8_t type = 0;
    std::string ac;
    // With no answer at all the type stays 0, so err reads "answer type 0"; a rejection gives
    // "answer type 3".
    if (!readPdu(type, ac, 30) || type != 0x02) {
        err = "answer type " + std::to_string(type);
        return false;
    }
    // The items start after 2 + 2 + 16 + 16 + 32 = 68 fixed bytes. In a 0x21 item the context id
    // is the first byte of the body and the result the third.
    for (size_t at = 68; at + 4 <= ac.size();) {
        uint8_t t = uint8_t(ac[at]);
        uint16_t len = rd16be(ac, at + 2);
        if (t == 0x21 && len >= 4)
            m_results.push_back({uint8_t(ac[at + 4]), uint8_t(ac[at + 6])});
        at += 4 + len;
    }
    return true;
}

int Link::result(uint8_t id) const
{
    for (auto &r : m_results)
        if (r.first == id)
            return r.second;
    return -1;
}

bool Link::sendCommand(uint8_t id, const std::string &command)
{
    // 0x03 marks the fragment as command and last.
    return sendPdu(0x04, pdv(id, 0x03, command));
}

bool Link::sendData(uint8_t id, const std::string &data, bool last, size_t pdvSize)
{
    size_t at = 0;
    // The body runs once even for empty data, so an empty last fragment can still be sent. pdvSize
    // must not be 0, or the loop makes no progress.
    do {
        size_t n = std::min(pdvSize, data.size() - at);
        // With last false the data set stays open, which lets a test send more or stop in the
        // middle.
        bool final = last && at + n == data.size();
        if (!sendPdu(0x04, pdv(id, final ? 0x02 : 0x00, data.substr(at, n))))
            return false;
        at += n;
    } while (at < data.size());
    return true;
}

bool Link::readStatus(unsigned &status, std::string &ended, int timeoutSeconds)
{
    std::string command;
    for (;;) {
        uint8_t type = 0;
        std::string body;
        if (!readPdu(type, body, timeoutSeconds)) {
            ended = "closed";
            return false;
        }
        if (type != 0x04) {
            ended = type == 0x07 ? "A-ABORT" : "PDU type " + std::to_string(type);
            return false;
        }
        bool done = false;
        for (size_t at = 0; at + 6 <= body.size();) {
            uint32_t len = rd32be(body, at);
            uint8_t flags = uint8_t(body[at + 5]);
            command += body.substr(at + 6, len - 2);
            // Both bits are needed: a last fragment that belongs to a command.
            done = (flags & 0x03) == 0x03;
            at += 4 + len;
        }
        if (done)
            break;
    }
    for (size_t at = 0; at + 8 <= command.size();) {
        uint32_t tag = rd32le(command, at);
        uint32_t len = rd32le(command, at + 4);
        // Group 0000 and element 0900 lie on the wire as 00 00 00 09, which reads as 0x09000000 in
        // little endian.
        if (tag == 0x09000000 && len == 2) {
            status = uint8_t(command[at + 8]) | unsigned(uint8_t(command[at + 9])) << 8;
            return true;
        }
        at += 8 + len;
    }
    ended = "no status";
    return false;
}

bool Link::release()
{
    if (!sendPdu(0x05, std::string(4, '\0')))
        return false;
    uint8_t type = 0;
    std::string body;
    return readPdu(type, body, 30) && type == 0x06;
}

bool Link::sendAbort() { return sendPdu(0x07, std::string(4, '\0')); }

bool Link::peerEnded(int timeoutSeconds)
{
    // Bytes still arriving are dropped, and each read starts the time-out anew. A reset counts as
    // an end just like an orderly close.
    for (;;) {
        if (!waitReadable(m_fd, timeoutSeconds))
            return false;
        char buf[4096];
        ssize_t k = ::recv(m_fd, buf, sizeof buf, 0);
        if (k <= 0)
            return true;
    }
}

} // namespace rawpdu
