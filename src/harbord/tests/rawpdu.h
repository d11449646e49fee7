// A DICOM requestor written byte by byte over a loopback socket: it sends
// what DCMTK's tools never send (cut data sets, data on another
// presentation context, commands that do not match their data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rawpdu {

struct Context {
    uint8_t id;
    std::string abstractSyntax;
    std::string transferSyntax;
};

// A PDU of `type` around `body`.
std::string pdu(uint8_t type, const std::string &body);
// A PDV item: length, context, control header (1 command, 2 last), data.
std::string pdv(uint8_t id, uint8_t control, const std::string &data);

class Link {
public:
    Link() = default;
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Connects and negotiates; false with the reason in `err`.
    bool associate(int port, const char *calling, const char *called, const std::vector<Context> &contexts,
                   std::string &err);
    // The peer's result for a proposed context (0 accepted), or -1.
    int result(uint8_t id) const;
    // One command set in one PDV.
    bool sendCommand(uint8_t id, const std::string &command);
    // Data set bytes in PDVs of at most `pdv` bytes; the last one flagged when `last`.
    bool sendData(uint8_t id, const std::string &data, bool last, size_t pdv = 16000);
    // Reads PDUs until a whole command arrives; its status (0000,0900).
    // False when the association ended instead (`ended` tells which PDU).
    bool readStatus(unsigned &status, std::string &ended, int timeoutSeconds = 30);
    // Bytes as they are: PDUs built by hand.
    bool sendBytes(const std::string &bytes);
    bool release();
    bool sendAbort();
    // True when the peer has closed or aborted the association within the time.
    bool peerEnded(int timeoutSeconds);
    void close();
    int fd() const { return m_fd; }

private:
    bool sendPdu(uint8_t type, const std::string &body) { return sendBytes(rawpdu::pdu(type, body)); }
    // Type and body of the next PDU; false at end of stream or time-out.
    bool readPdu(uint8_t &type, std::string &body, int timeoutSeconds);
    int m_fd = -1;
    std::vector<std::pair<uint8_t, int>> m_results;
};

// A C-STORE-RQ command set in implicit VR little endian.
std::string storeCommand(const std::string &sopClass, const std::string &sopInstance, uint16_t messageId);

} // namespace rawpdu
