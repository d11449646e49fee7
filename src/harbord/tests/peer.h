// Test peers: DCMTK's tools as child processes, a DCMTK-library client for
// requests the tools will not send, and a fixture object generator.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/assoc.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace peer {

int freePort();
std::string slurp(const std::string &path);

// A command running in the background with its output in a file; killed
// when the object goes away before it ended.
class Tool {
public:
    Tool(std::vector<std::string> argv, const std::string &outFile, const std::vector<std::string> &env = {});
    ~Tool();
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;
    int wait(); // exit status, 128 + signal when killed
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Runs a command to its end; returns its exit status and fills its output.
int run(const std::vector<std::string> &argv, std::string *output = nullptr);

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
