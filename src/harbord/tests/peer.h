// Test peers of the daemon's tests: the shared ones (DCMTK's tools as child
// processes, free ports), a DCMTK-library client for requests the tools
// will not send, and a fixture object generator.
#pragma once

#include "dicomtest/peer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/assoc.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace peer {

// A small image object: rows x cols, 8 or 16 bits.
void makeImage(const std::string &path, const char *sopClass, const std::string &instanceUid, int rows, int cols,
               int bits, const char *patient);

// One association of the DCMTK library, proposing storage of secondary
// capture and CT images in explicit little endian, and verification.
class Client {
public:
    ~Client();
    // false with the reason in `err` when the association is not accepted.
    bool open(int port, const char *calling, const char *called, std::string &err);
    // Sends one C-STORE; the command carries `sopInstance`, the data set is sent as it is.
    bool store(DcmDataset &ds, const char *sopClass, const char *sopInstance, unsigned &status);
    bool echo(unsigned &status);
    void release();
    void abort();

private:
    T_ASC_Network *m_net = nullptr;
    T_ASC_Association *m_assoc = nullptr;
    unsigned short m_msgId = 1;
};

} // namespace peer
