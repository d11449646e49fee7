// 500 ECHO calls of the configuration object (one association each) to one
// storescp, beside 500 associations with one C-ECHO each made directly with
// DCMTK's dcmnet, in the same program and run. Both sides and the peer ask
// for TCP_NODELAY; the program and the peer are pinned to their own cores.
// Prints the median of 9 alternating rounds of each and their ratio.
#include "dicomtest/peer.h"
#include "install_root.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <zol/zol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sched.h>
#include <string>
#include <vector>

namespace {

const int kEchoes = 500;
const int kRounds = 9;

void pin(pid_t pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu % CPU_SETSIZE, &set);
    sched_setaffinity(pid, sizeof set, &set);
}

void quiet(int, char *, int) {}

bool dcmnetEchoes(int port)
{
    T_ASC_Network *net = nullptr;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &net).bad())
        return false;
    std::string addr = "localhost:" + std::to_string(port);
    const char *ts[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    bool ok = true;
    for (int i = 0; i < kEchoes && ok; ++i) {
        T_ASC_Parameters *params = nullptr;
        ASC_createAssociationParameters(&params, 131072);
        ASC_setAPTitles(params, "BENCH_SCU", "STORESCP", nullptr);
        ASC_setPresentationAddresses(params, "localhost", addr.c_str());
        ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 2);
        T_ASC_Association *assoc = nullptr;
        if (ASC_requestAssociation(net, params, &assoc).bad()) {
            ok = false;
        } else {
            DIC_US status = 1;
            DcmDataset *detail = nullptr;
            ok = DIMSE_echoUser(assoc, DIC_US(i + 1), DIMSE_BLOCKING, 0, &status, &detail).good() && status == 0;
            delete detail;
            ASC_releaseAssociation(assoc);
        }
        if (assoc)
            ASC_destroyAssociation(&assoc);
        else
            ASC_destroyAssociationParameters(&params);
    }
    ASC_dropNetwork(&net);
    return ok;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    dcmkit_test::InstallRoot root(DCMKIT_DIST_CFG);
    setenv("ZOL_DIR", root.root.c_str(), 1);
    setenv("ZOL_APP_USER_DIR", root.userBase.c_str(), 1);
    setenv("ZOL_MODULE_PATH", DCMKIT_MODULES, 1);
    setenv("TCP_NODELAY", "1", 1);
    int port = peer::freePort();
    peer::Tool scp({"storescp", "-aet", "STORESCP", std::to_string(port)}, root.root + "/storescp.out",
                   {"TCP_NODELAY=1"});
    if (!peer::waitListening(port)) {
        fprintf(stderr, "storescp did not start\n");
        return 1;
    }
    pin(scp.pid(), 2);
    pin(0, 3);

    ZOL_ToutPush(quiet);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init))
        return 1;
    std::string setup = "c = OBJ_NEW('ZOLFFNORLUNCFG') & c->SETAPPLICATIONENTITY, 'PEER', 'STORESCP', 'localhost', " +
                        std::to_string(port) + ", 'Echo_SCU_Service_List', 'ECHO_SCU'";
    std::string loop = "FOR i=1," + std::to_string(kEchoes) +
                       " DO IF (c->ECHO('PEER'))[0] NE 'Echo Succeeded:' THEN MESSAGE, 'echo failed'";
    if (ZOL_ExecuteStr(setup.c_str()) != 0) {
        fprintf(stderr, "setting up the configuration object failed\n");
        return 1;
    }
    std::vector<double> ours, theirs;
    // Alternating which side goes first, so neither always runs after the other.
    for (int r = 0; r < kRounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            bool mine = (side == 0) == (r % 2 == 0);
            auto t0 = std::chrono::steady_clock::now();
            bool ok = mine ? ZOL_ExecuteStr(loop.c_str()) == 0 : dcmnetEchoes(port);
            auto t1 = std::chrono::steady_clock::now();
            if (!ok) {
                fprintf(stderr, "%s failed\n", mine ? "dcmkit ECHO" : "dcmnet echo");
                return 1;
            }
            (mine ? ours : theirs).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    double a = median(ours), b = median(theirs);
    printf("ECHO, %d associations to storescp: dcmkit %.1f ms, dcmnet %.1f ms, ratio %.2f\n", kEchoes, a, b, a / b);
    ZOL_Cleanup(0);
    return 0;
}
