// What a requester builds before it sends: service lists made at run time,
// the accepted contexts of an association, files turned into requests.
#include "internal.h"

#include <cstring>

namespace dtk {

namespace {

struct RuntimeService {
    std::string serviceName, syntaxList;
};

struct RuntimeLists {
    std::mutex lock;
    std::map<std::string, std::vector<int>> syntaxLists;
    std::map<std::string, RuntimeService> services;
    std::map<std::string, std::vector<std::string>> proposed;
};

RuntimeLists &lists()
{
    static RuntimeLists *l = new RuntimeLists;
    return *l;
}

std::atomic<int> s_staleFrees{0};

bool validName(const char *name) { return name && *name && strlen(name) < 256; }

void copyName(char *dst, int size, const std::string &src) { snprintf(dst, size_t(size), "%s", src.c_str()); }

bool compressed(int code) { return code < IMPLICIT_LITTLE_ENDIAN || code > EXPLICIT_BIG_ENDIAN; }

// The accepted context at or after `from` (an index into the association's list).
int acceptedFrom(int assocId, int from, char *serviceName, int size, int *syntax)
{
    if (!serviceName || size <= 0 || !syntax)
        return DTK_INVALID_ARGUMENT;
    serviceName[0] = 0;
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    if (!as->assoc)
        return DTK_ASSOCIATION_STATE;
    T_ASC_Parameters *p = as->assoc->params;
    int n = ASC_countPresentationContexts(p);
    for (int i = from; i < n; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(p, i, &pc).bad() || pc.resultReason != ASC_P_ACCEPTANCE)
            continue;
        as->acceptCursor = i + 1;
        const char *name = serviceNameOf(pc.abstractSyntax);
        if (strlen(name) + 1 > size_t(size))
            return DTK_BUFFER_TOO_SMALL;
        copyName(serviceName, size, name);
        *syntax = syntaxCode(pc.acceptedTransferSyntax);
        return DTK_NORMAL_COMPLETION;
    }
    as->acceptCursor = n;
    return DTK_END_OF_LIST;
}

} // namespace

bool runtimeServiceList(const std::string &name, std::vector<ProposedContext> &out)
{
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.proposed.find(name);
    if (it == l.proposed.end())
        return false;
    out.clear();
    for (const std::string &svc : it->second) {
        auto s = l.services.find(svc);
        if (s == l.services.end())
            return false;
        auto sl = l.syntaxLists.find(s->second.syntaxList);
        if (sl == l.syntaxLists.end())
            return false;
        ProposedContext pc;
        if (!sopClassOf(s->second.serviceName, pc.sopClass))
            return false;
        for (int code : sl->second)
            if (const char *uid = syntaxUid(code))
                pc.syntaxes.push_back(uid);
        if (pc.syntaxes.empty())
            return false;
        out.push_back(std::move(pc));
    }
    return true;
}

void clearRuntimeLists()
{
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    l.syntaxLists.clear();
    l.services.clear();
    l.proposed.clear();
}

void countStaleFree() { ++s_staleFrees; }

} // namespace dtk

using namespace dtk;

extern "C" {

int DTK_Test_Stale_Frees(void) { return s_staleFrees.load(); }

int MC_NewSyntaxList(const char *name, const int *syntaxes)
{
    if (!validName(name) || !syntaxes)
        return DTK_INVALID_ARGUMENT;
    std::vector<int> codes;
    for (const int *p = syntaxes; *p; ++p) {
        if (!syntaxUid(*p))
            return DTK_INVALID_TRANSFER_SYNTAX;
        codes.push_back(*p);
    }
    if (codes.empty())
        return DTK_INVALID_ARGUMENT;
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.syntaxLists.emplace(name, codes).second)
        return DTK_INVALID_ARGUMENT;
    return DTK_NORMAL_COMPLETION;
}

int MC_NewServiceFromName(const char *name, const char *serviceName, const char *syntaxList, int scuRole,
                          int scpRole)
{
    if (!validName(name) || !serviceName || !syntaxList || scuRole != 1 || scpRole != 0)
        return DTK_INVALID_ARGUMENT;
    std::string uid;
    if (!sopClassOf(serviceName, uid))
        return DTK_INVALID_SERVICE_NAME;
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    if (!l.syntaxLists.count(syntaxList))
        return DTK_INVALID_SERVICE_LIST;
    if (!l.services.emplace(name, RuntimeService{serviceName, syntaxList}).second)
        return DTK_INVALID_ARGUMENT;
    return DTK_NORMAL_COMPLETION;
}

int MC_NewProposedServiceList(const char *name, const char *const *services)
{
    if (!validName(name) || !services)
        return DTK_INVALID_ARGUMENT;
    {
        // Configured lists keep their names.
        Library &lb = lib();
        std::lock_guard<std::mutex> g(lb.lock);
        if (lb.cfg.serviceLists.count(name))
            return DTK_INVALID_ARGUMENT;
    }
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    std::vector<std::string> names;
    for (const char *const *p = services; *p; ++p) {
        if (!l.services.count(*p))
            return DTK_INVALID_SERVICE_NAME;
        names.push_back(*p);
    }
    // Presentation context identifiers are odd numbers from 1 to 255.
    if (names.empty() || names.size() > 128)
        return DTK_INVALID_ARGUMENT;
    if (!l.proposed.emplace(name, names).second)
        return DTK_INVALID_ARGUMENT;
    return DTK_NORMAL_COMPLETION;
}

int MC_FreeSyntaxList(const char *name)
{
    if (!name)
        return DTK_INVALID_ARGUMENT;
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    return l.syntaxLists.erase(name) ? DTK_NORMAL_COMPLETION : DTK_INVALID_SERVICE_LIST;
}

int MC_FreeService(const char *name)
{
    if (!name)
        return DTK_INVALID_ARGUMENT;
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    return l.services.erase(name) ? DTK_NORMAL_COMPLETION : DTK_INVALID_SERVICE_NAME;
}

int MC_FreeServiceList(const char *name)
{
    if (!name)
        return DTK_INVALID_ARGUMENT;
    RuntimeLists &l = lists();
    std::lock_guard<std::mutex> g(l.lock);
    return l.proposed.erase(name) ? DTK_NORMAL_COMPLETION : DTK_INVALID_SERVICE_LIST;
}

int MC_Get_First_Acceptable_Service(int assocId, char *serviceName, int size, int *syntax)
{
    return acceptedFrom(assocId, 0, serviceName, size, syntax);
}

int MC_Get_Next_Acceptable_Service(int assocId, char *serviceName, int size, int *syntax)
{
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    return acceptedFrom(assocId, as->acceptCursor, serviceName, size, syntax);
}

int MC_File_To_Message(int fileId)
{
    int st;
    auto f = lookup<Data>(fileId, Kind::File, st);
    if (!f)
        return st;
    if (f->dataStatus != DTK_NORMAL_COMPLETION)
        return f->dataStatus;
    f->kind = Kind::Message;
    return DTK_NORMAL_COMPLETION;
}

int MC_Set_Service_Command(int msgId, const char *serviceName, int command)
{
    int st;
    auto m = lookup<Data>(msgId, Kind::Message, st);
    if (!m)
        return st;
    std::string uid;
    if (!serviceName || !sopClassOf(serviceName, uid))
        return DTK_INVALID_SERVICE_NAME;
    switch (command) {
    case DTK_C_STORE_RQ:
    case DTK_C_FIND_RQ:
    case DTK_C_MOVE_RQ:
    case DTK_C_ECHO_RQ:
        break;
    default:
        return DTK_INVALID_ARGUMENT;
    }
    m->serviceName = serviceNameOf(uid);
    m->command = command;
    return DTK_NORMAL_COMPLETION;
}

int MC_Set_Message_Transfer_Syntax(int msgId, int syntax)
{
    int st;
    auto m = lookup<Data>(msgId, Kind::Message, st);
    if (!m)
        return st;
    if (!syntaxUid(syntax))
        return DTK_INVALID_TRANSFER_SYNTAX;
    // Re-encoding is only a change of byte order and VR form between uncompressed syntaxes.
    if (m->syntax && syntax != m->syntax && (compressed(syntax) || compressed(m->syntax)))
        return DTK_INVALID_TRANSFER_SYNTAX;
    m->sendSyntax = syntax;
    return DTK_NORMAL_COMPLETION;
}

int MC_Cleanup_Memory(int) { return DTK_NORMAL_COMPLETION; }

} // extern "C"
