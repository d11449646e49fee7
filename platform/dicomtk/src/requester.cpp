// Associations on the requesting side: opening, requests, their responses, release.
#include "internal.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <cstring>
#include <unistd.h>

namespace dtk {

namespace {

// Presentation context identifiers are odd numbers from 1 to 255.
const size_t kMaxContexts = 128;

void copyStr(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

} // namespace

int readResponse(const std::shared_ptr<Association> &as, int assocId, int timeoutSeconds, int *msgId,
                 const char **serviceName, int *command)
{
    if (as->ended)
        return DTK_ASSOCIATION_STATE;
    T_ASC_Association *a = as->assoc;
    int timeout = timeoutSeconds < 1 ? 1 : timeoutSeconds;
    T_ASC_PresentationContextID presId = 0;
    T_DIMSE_Message rsp;
    memset(&rsp, 0, sizeof rsp);
    DcmDataset *detail = nullptr, *cmd = nullptr;
    OFCondition c = DIMSE_receiveCommand(a, DIMSE_NONBLOCKING, timeout, &presId, &rsp, &detail, &cmd);
    delete detail;
    std::unique_ptr<DcmDataset> commandSet(cmd);
    if (c.bad())
        return commandReadFailed(*as, assocId, c);

    const char *sopClass;
    bool hasData;
    switch (rsp.CommandField) {
    case DIMSE_C_ECHO_RSP:
        sopClass = rsp.msg.CEchoRSP.AffectedSOPClassUID;
        hasData = rsp.msg.CEchoRSP.DataSetType != DIMSE_DATASET_NULL;
        break;
    default:
        // Requests from the peer and responses this side never asked for.
        as->ended = true;
        ASC_abortAssociation(a);
        table().remove(assocId);
        return DTK_INVALID_MESSAGE_RECEIVED;
    }
    auto msg = std::make_shared<Data>(Kind::Message);
    msg->file.reset(new DcmFileFormat());
    if (hasData) {
        DcmDataset *ds = nullptr;
        if (DIMSE_receiveDataSetInMemory(a, DIMSE_NONBLOCKING, timeout, &presId, &ds, nullptr, nullptr).bad()) {
            delete ds;
            as->ended = true;
            ASC_abortAssociation(a);
            table().remove(assocId);
            return DTK_TIMEOUT_IN_TRANSFER;
        }
        msg->file.reset(new DcmFileFormat(ds, OFFalse));
    }
    T_ASC_PresentationContext pc;
    if (ASC_findAcceptedPresentationContext(a->params, presId, &pc).good())
        msg->syntax = syntaxCode(pc.acceptedTransferSyntax);
    msg->command = DTK_C_ECHO_RSP;
    msg->serviceName = serviceNameOf(sopClass);
    msg->commandSet = std::move(commandSet);
    int id = table().add(msg);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    *msgId = id;
    *serviceName = msg->serviceName;
    *command = msg->command;
    return DTK_NORMAL_COMPLETION;
}

} // namespace dtk

using namespace dtk;

extern "C" {

int MC_Open_Association(int appId, int *assocId, const char *remoteAE, int *remotePort, const char *remoteHost,
                        const char *serviceList)
{
    if (!assocId)
        return DTK_INVALID_ARGUMENT;
    *assocId = -1;
    if (!remoteAE || !*remoteAE || strlen(remoteAE) > 16 || !remotePort || !remoteHost || !*remoteHost ||
        !serviceList)
        return DTK_INVALID_ARGUMENT;
    if (*remotePort < 1 || *remotePort > 65535)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto app = lookup<Application>(appId, Kind::Application, st);
    if (!app)
        return st;
    ServiceList sl;
    int maxPdu, acseTimeout;
    {
        Library &l = lib();
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.initialized)
            return DTK_NOT_INITIALIZED;
        auto it = l.cfg.serviceLists.find(serviceList);
        if (it == l.cfg.serviceLists.end())
            return DTK_INVALID_SERVICE_LIST;
        sl = it->second;
        maxPdu = l.cfg.maxPdu;
        acseTimeout = l.cfg.acseTimeout;
    }
    // One context per SOP class, listed once.
    std::vector<std::string> classes;
    for (const std::string &s : sl.sopClasses)
        if (std::find(classes.begin(), classes.end(), s) == classes.end())
            classes.push_back(s);
    if (classes.empty() || sl.transferSyntaxes.empty() || classes.size() > kMaxContexts)
        return DTK_INVALID_SERVICE_LIST;

    auto as = std::make_shared<Association>();
    as->requestor = true;
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, acseTimeout, &as->ownNet).bad()) {
        as->ownNet = nullptr;
        return DTK_SYSTEM_ERROR;
    }
    ASC_setTransportLayer(as->ownNet, newBufferedLayer(), 1);
    T_ASC_Parameters *params = nullptr;
    if (ASC_createAssociationParameters(&params, maxPdu).bad())
        return DTK_SYSTEM_ERROR;
    ASC_setAPTitles(params, app->aeTitle.c_str(), remoteAE, nullptr);
    char local[256] = {};
    if (gethostname(local, sizeof local - 1) != 0)
        strcpy(local, "localhost");
    std::string peerAddr = std::string(remoteHost) + ":" + std::to_string(*remotePort);
    ASC_setPresentationAddresses(params, local, peerAddr.c_str());
    std::vector<const char *> xfers;
    for (const std::string &x : sl.transferSyntaxes)
        xfers.push_back(x.c_str());
    for (size_t i = 0; i < classes.size(); ++i)
        ASC_addPresentationContext(params, T_ASC_PresentationContextID(2 * i + 1), classes[i].c_str(), xfers.data(),
                                   int(xfers.size()));

    OFCondition c = ASC_requestAssociation(as->ownNet, params, &as->assoc);
    if (c.bad()) {
        if (!as->assoc)
            ASC_destroyAssociationParameters(&params);
        if (c == DUL_ASSOCIATIONREJECTED)
            return DTK_ASSOCIATION_REJECTED;
        if (c == DUL_PEERABORTEDASSOCIATION)
            return DTK_ASSOCIATION_ABORTED;
        return DTK_CONNECTION_FAILED;
    }
    if (ASC_countAcceptedPresentationContexts(as->assoc->params) == 0) {
        ASC_abortAssociation(as->assoc);
        as->ended = true;
        return DTK_NO_ACCEPTED_CONTEXT;
    }
    as->acknowledged = true;
    as->appId = appId;
    int fd = socketOf(as->assoc);
    setNoDelay(fd);
    DTK_ASSOC_INFO &info = as->info;
    copyStr(info.callingAETitle, sizeof info.callingAETitle, app->aeTitle.c_str());
    copyStr(info.calledAETitle, sizeof info.calledAETitle, remoteAE);
    copyStr(info.remoteHostName, sizeof info.remoteHostName, remoteHost);
    fillPeerAddress(fd, info);
    copyStr(info.remoteImplementationVersion, sizeof info.remoteImplementationVersion,
            as->assoc->params->theirImplementationVersionName);
    copyStr(info.remoteImplementationClassUID, sizeof info.remoteImplementationClassUID,
            as->assoc->params->theirImplementationClassUID);
    int id = table().add(as);
    if (id < 0) {
        ASC_abortAssociation(as->assoc);
        as->ended = true;
        return DTK_SYSTEM_ERROR;
    }
    *assocId = id;
    return DTK_NORMAL_COMPLETION;
}

int MC_Send_Request_Message(int assocId, int msgId)
{
    int st;
    auto as = lookup<Association>(assocId, Kind::Association, st);
    if (!as)
        return st;
    auto m = lookup<Data>(msgId, Kind::Message, st);
    if (!m)
        return st;
    if (!as->requestor || as->ended)
        return DTK_ASSOCIATION_STATE;
    std::string uid;
    if (!sopClassOf(m->serviceName, uid))
        return DTK_INVALID_SERVICE_NAME;
    T_ASC_PresentationContextID presId = ASC_findAcceptedPresentationContextID(as->assoc, uid.c_str());
    if (presId == 0)
        return DTK_NO_CONTEXT_FOR_SERVICE;
    T_DIMSE_Message req;
    memset(&req, 0, sizeof req);
    switch (m->command) {
    case DTK_C_ECHO_RQ: {
        req.CommandField = DIMSE_C_ECHO_RQ;
        T_DIMSE_C_EchoRQ &r = req.msg.CEchoRQ;
        r.MessageID = as->nextMessageId++;
        OFStandard::strlcpy(r.AffectedSOPClassUID, uid.c_str(), sizeof r.AffectedSOPClassUID);
        r.DataSetType = DIMSE_DATASET_NULL;
        break;
    }
    default:
        return DTK_INVALID_ARGUMENT;
    }
    if (DIMSE_sendMessageUsingMemoryData(as->assoc, presId, &req, nullptr, nullptr, nullptr, nullptr).bad()) {
        as->ended = true;
        ASC_abortAssociation(as->assoc);
        table().remove(assocId);
        return DTK_NETWORK_SHUT_DOWN;
    }
    return DTK_NORMAL_COMPLETION;
}

int MC_Close_Association(int *assocId)
{
    if (!assocId)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto as = lookup<Association>(*assocId, Kind::Association, st);
    if (!as)
        return st;
    if (!as->requestor)
        return DTK_ASSOCIATION_STATE;
    int result = DTK_NORMAL_COMPLETION;
    if (!as->ended && ASC_releaseAssociation(as->assoc).bad()) {
        ASC_abortAssociation(as->assoc);
        result = DTK_NETWORK_SHUT_DOWN;
    }
    as->ended = true;
    table().remove(*assocId);
    *assocId = -1;
    return result;
}

} // extern "C"
