// The XML configuration store on configuration files of any content: load,
// every reader the storage daemon and the DICOM module call, the editing
// calls, writing back, and loading what was written.
#include "dcmkit/nrlxml.h"

#include "fuzz_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A scratch folder of this process (tmpfs when there is one), removed at exit.
char g_dir[64];

// The folder is made on the first call, while the zero-initialised g_dir is still empty. Later
// calls return the same path, so one process reuses one folder for all its inputs.
const char *Dir()
{
    if (!g_dir[0]) {
        // mkdtemp needs the six trailing X characters and replaces them in place, so g_dir holds
        // the final name afterwards. The longer form takes 28 bytes with its terminator, well
        // inside the 64.
        snprintf(g_dir, sizeof g_dir, "%s/nrlxml-fuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        if (!mkdtemp(g_dir))
            abort();
        // The lambda captures nothing, which lets it convert to the plain function pointer atexit
        // takes; it can still use g_dir because that is static. Sitting inside the guard, it is
        // registered once.
        atexit([] {
            std::string rm = std::string("rm -rf '") + g_dir + "'";
            if (system(rm.c_str()) != 0) {
            }
        });
    }
    return g_dir;
}

// O_TRUNC matters because the same path is written for each input: without it a short input would
// keep the tail of a longer one before it.
void WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        abort();
    // write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte. A
    // size of 0 skips it and leaves an empty file.
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            abort();
        done += size_t(n);
    }
    close(fd);
}

// Returns the length before the terminator. In a 64-byte field the longest accepted text is 63
// characters; strnlen giving 64 means no terminator was found.
uint64_t Text(const char *s, size_t size)
{
    size_t n = strnlen(s, size);
    if (n == size)
        __builtin_trap(); // a field left without its terminator
    return n;
}

uint64_t Entity(const xApplEntity &e)
{
    return Text(e.Name, sizeof e.Name) + Text(e.AET, sizeof e.AET) + Text(e.Hostname, sizeof e.Hostname) +
           Text(e.ServiceList, sizeof e.ServiceList) + Text(e.ServiceType, sizeof e.ServiceType) + e.Port;
}

// An error return from a reader is accepted, and its output buffer is then left unread. Successful
// results are added to the sum.
uint64_t ReadAll(NRLXML_DOC doc, const char *path)
{
    uint64_t sum = 0;
    char msg[NRLXML_MSG_SIZE];
    char value[64];
    static const char *const tags[] = {"StorScpServiceAE", "AcceptAny", "FileExtension", "StorScpDir",
                                       "StorScpCtrlPort", "ApplicationEntity", ""};
    for (const char *t : tags)
        if (NRLXML_GetRootLvlTag(doc, path, value, sizeof value, msg, sizeof msg, t) == 0)
            sum += Text(value, sizeof value);
    int count = 0;
    if (NRLXML_GetApplEntityCount(doc, path, &count, msg, sizeof msg) == 0 && count > 0) {
        // The room offered is capped at 64 entries: with a count of 100 the reader is told 64, and
        // got then bounds the loop.
        std::vector<xApplEntity> all(size_t(count < 64 ? count : 64));
        int got = 0;
        for (int filter = 0; filter < 2; ++filter)
            if (NRLXML_GetApplEntities(doc, path, all.data(), filter, "STORAGE_SCP", int(all.size()), msg, sizeof msg,
                                       &got) == 0)
                for (int i = 0; i < got; ++i) {
                    sum += Entity(all[size_t(i)]);
                    xApplEntity one;
                    int valid = 0;
                    NRLXML_IsValidApplEntity(doc, path, all[size_t(i)].Name, msg, sizeof msg, &valid);
                    if (NRLXML_GetApplEntity(doc, path, &one, msg, sizeof msg, all[size_t(i)].Name) == 0)
                        sum += Entity(one) + unsigned(valid);
                }
    }
    // Eight slots of 32 bytes, slot i starting at i * 32. The count may exceed 8, so the loops
    // below stop at whichever is smaller.
    char slots[8 * 32];
    int n = 0, flag = 0;
    if (NRLXML_GetServiceListCount(doc, path, &n, msg, sizeof msg) == 0 &&
        NRLXML_GetServiceLists(doc, path, slots, 8, msg, sizeof msg) == 0)
        for (int i = 0; i < n && i < 8; ++i)
            sum += Text(slots + i * 32, 32);
    NRLXML_IsValidServiceList(doc, path, "Storage_SCP_Service_List", msg, sizeof msg, &flag);
    if (NRLXML_GetServiceTypesCount(doc, path, &n, msg, sizeof msg) == 0 &&
        NRLXML_GetServiceTypes(doc, path, slots, 8, msg, sizeof msg) == 0)
        for (int i = 0; i < n && i < 8; ++i)
            sum += Text(slots + i * 32, 32);
    return sum + unsigned(flag) + Text(msg, sizeof msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = std::string(Dir()) + "/norluncfg.xml";
    WriteFile(path, data, size);
    uint64_t sum = 0;
    char msg[NRLXML_MSG_SIZE];
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
    // Refusing the input is a valid outcome; only a document that loaded is read, edited and
    // unloaded.
    if (NRLXML_LoadDoc(path.c_str(), msg, sizeof msg, &doc, &parser) == 0) {
        sum += ReadAll(doc, path.c_str());
        // A value set is the value read, whatever text, references or comments it replaced.
        char value[8];
        // A refused set is accepted, but after a successful one the read must succeed and give
        // exactly "yes".
        if (NRLXML_SetRootLvlTag(doc, path.c_str(), "yes", msg, sizeof msg, "AcceptAny") == 0 &&
            (NRLXML_GetRootLvlTag(doc, path.c_str(), value, sizeof value, msg, sizeof msg, "AcceptAny") != 0 ||
             strcmp(value, "yes") != 0))
            __builtin_trap();
        NRLXML_SetApplEntity(doc, path.c_str(), "FUZZ_NEW", "FUZZ_AET", "localhost", "104", "Storage_SCP_Service_List",
                             "STORAGE_SCP", msg, sizeof msg);
        NRLXML_SetApplEntity(doc, path.c_str(), "ZOL_AE_STOR_SCP", "AET2", "host2", "105", nullptr, nullptr, msg,
                             sizeof msg);
        NRLXML_RemoveApplEntity(doc, path.c_str(), msg, sizeof msg, "ZOL_AE_QUERY_SCU");
        // The results of the three edits are ignored; this second pass reads whatever tree they
        // left.
        sum += ReadAll(doc, path.c_str());
        // What was written must load again.
        const std::string out = std::string(Dir()) + "/written.xml";
        // A failed write is tolerated, while a reported success commits the store to loading its
        // own output.
        if (NRLXML_WriteFile(doc, out.c_str(), msg) == 0) {
            NRLXML_DOC doc2 = nullptr;
            NRLXML_PARSER parser2 = nullptr;
            if (NRLXML_LoadDoc(out.c_str(), msg, sizeof msg, &doc2, &parser2) != 0)
                __builtin_trap();
            sum += ReadAll(doc2, out.c_str());
            NRLXML_UnLoadDoc(out.c_str(), msg, sizeof msg, doc2, parser2);
        }
        NRLXML_UnLoadDoc(path.c_str(), msg, sizeof msg, doc, parser);
    }
    fuzz::Keep(sum);
    return 0;
}
