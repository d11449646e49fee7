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

// The accepted context of a SOP class in exactly this syntax; 0 when none.
T_ASC_PresentationContextID acceptedContext(T_ASC_Association *a, const std::string &sopClass, const char *syntax)
{
    if (!syntax)
        return 0;
    T_ASC_Parameters *p = a->params;
    for (int i = 0, n = ASC_countPresentationContexts(p); i < n; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(p, i, &pc).good() && pc.resultReason == ASC_P_ACCEPTANCE &&
            sopClass == pc.abstractSyntax && strcmp(syntax, pc.acceptedTransferSyntax) == 0)
            return pc.presentationContextID;
    }
    return 0;
}

// What every request's command holds: its Message ID, SOP class, priority and data set type.
template <class R> R &head(R &r, Uint16 id, const std::string &uid, bool data)
{
    r.MessageID = id;
    OFStandard::strlcpy(r.AffectedSOPClassUID, uid.c_str(), sizeof r.AffectedSOPClassUID);
    if constexpr (requires { r.Priority; })
        r.Priority = DIMSE_PRIORITY_MEDIUM;
    r.DataSetType = data ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
    return r;
}

// The network broke under a request: the association is aborted and its identifier freed.
int sendFailed(Association &as, int assocId)
{
    as.ended = true;
    ASC_abortAssociation(as.assoc);
    table().remove(assocId);
    return DTK_ASSOCIATION_ABORTED;
}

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
    int code;
    switch (rsp.CommandField) {
    case DIMSE_C_ECHO_RSP:
        sopClass = rsp.msg.CEchoRSP.AffectedSOPClassUID;
        hasData = rsp.msg.CEchoRSP.DataSetType != DIMSE_DATASET_NULL;
        code = DTK_C_ECHO_RSP;
        break;
    case DIMSE_C_FIND_RSP:
        sopClass = rsp.msg.CFindRSP.AffectedSOPClassUID;
        hasData = rsp.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL;
        code = DTK_C_FIND_RSP;
        break;
    case DIMSE_C_MOVE_RSP:
        sopClass = rsp.msg.CMoveRSP.AffectedSOPClassUID;
        hasData = rsp.msg.CMoveRSP.DataSetType != DIMSE_DATASET_NULL;
        code = DTK_C_MOVE_RSP;
        break;
    case DIMSE_C_STORE_RSP:
        sopClass = rsp.msg.CStoreRSP.AffectedSOPClassUID;
        hasData = rsp.msg.CStoreRSP.DataSetType != DIMSE_DATASET_NULL;
        code = DTK_C_STORE_RSP;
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
    bool known = ASC_findAcceptedPresentationContext(a->params, presId, &pc).good();
    if (known)
        msg->syntax = syntaxCode(pc.acceptedTransferSyntax);
    msg->command = code;
    // The Affected SOP Class UID is optional in responses: the context names it then.
    msg->serviceName = serviceNameOf(*sopClass || !known ? sopClass : pc.abstractSyntax);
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
    std::vector<ProposedContext> contexts;
    int maxPdu, acseTimeout;
    {
        Library &l = lib();
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.initialized)
            return DTK_NOT_INITIALIZED;
        maxPdu = l.cfg.maxPdu;
        acseTimeout = l.cfg.acseTimeout;
        auto it = l.cfg.serviceLists.find(serviceList);
        if (it != l.cfg.serviceLists.end()) {
            // One context per SOP class, listed once, with every syntax of the list.
            for (const std::string &s : it->second.sopClasses) {
                bool seen = false;
                for (const ProposedContext &c : contexts)
                    seen = seen || c.sopClass == s;
                if (!seen)
                    contexts.push_back({s, it->second.transferSyntaxes});
            }
            if (it->second.transferSyntaxes.empty())
                contexts.clear();
        }
    }
    // A list made at run time: one context per service it holds.
    if (contexts.empty() && !runtimeServiceList(serviceList, contexts))
        return DTK_INVALID_SERVICE_LIST;
    if (contexts.empty() || contexts.size() > kMaxContexts)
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
    for (size_t i = 0; i < contexts.size(); ++i) {
        std::vector<const char *> xfers;
        for (const std::string &x : contexts[i].syntaxes)
            xfers.push_back(x.c_str());
        ASC_addPresentationContext(params, T_ASC_PresentationContextID(2 * i + 1), contexts[i].sopClass.c_str(),
                                   xfers.data(), int(xfers.size()));
    }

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
    T_ASC_PresentationContextID presId = 0;
    DcmDataset *data = nullptr;
    if (m->command == DTK_C_STORE_RQ || m->command == DTK_C_FIND_RQ || m->command == DTK_C_MOVE_RQ) {
        // The whole data set, parsed to its end.
        if (!m->itemFor(0x7FE00010, false))
            return m->dataStatus != DTK_NORMAL_COMPLETION ? m->dataStatus : int(DTK_INVALID_DATA_SET);
        data = m->file->getDataset();
    }
    if (m->sendSyntax) {
        presId = acceptedContext(as->assoc, uid, syntaxUid(m->sendSyntax));
    } else if (m->command == DTK_C_STORE_RQ && syntaxUid(m->syntax)) {
        presId = acceptedContext(as->assoc, uid, syntaxUid(m->syntax));
        if (!presId)
            presId = ASC_findAcceptedPresentationContextID(as->assoc, uid.c_str());
    } else {
        presId = ASC_findAcceptedPresentationContextID(as->assoc, uid.c_str());
    }
    if (presId == 0)
        return DTK_NO_CONTEXT_FOR_SERVICE;
    if (data) {
        // A data set that cannot be written in the context's syntax is refused before anything is sent.
        T_ASC_PresentationContext pc;
        ASC_findAcceptedPresentationContext(as->assoc->params, presId, &pc);
        E_TransferSyntax xfer = DcmXfer(pc.acceptedTransferSyntax).getXfer();
        if (xfer == EXS_Unknown || !data->canWriteXfer(xfer, data->getOriginalXfer()))
            return DTK_INVALID_TRANSFER_SYNTAX;
    }
    T_DIMSE_Message req;
    memset(&req, 0, sizeof req);
    Uint16 id = as->nextMessageId++;
    switch (m->command) {
    case DTK_C_ECHO_RQ:
        req.CommandField = DIMSE_C_ECHO_RQ;
        head(req.msg.CEchoRQ, id, uid, false);
        break;
    case DTK_C_FIND_RQ:
        req.CommandField = DIMSE_C_FIND_RQ;
        head(req.msg.CFindRQ, id, uid, true);
        break;
    case DTK_C_MOVE_RQ: {
        req.CommandField = DIMSE_C_MOVE_RQ;
        T_DIMSE_C_MoveRQ &r = head(req.msg.CMoveRQ, id, uid, true);
        if (m->moveDestination.empty())
            return DTK_INVALID_ARGUMENT;
        OFStandard::strlcpy(r.MoveDestination, m->moveDestination.c_str(), sizeof r.MoveDestination);
        break;
    }
    case DTK_C_STORE_RQ: {
        req.CommandField = DIMSE_C_STORE_RQ;
        T_DIMSE_C_StoreRQ &r = head(req.msg.CStoreRQ, id, uid, true);
        if (m->commandSopInstance.empty())
            return DTK_INVALID_ARGUMENT;
        OFStandard::strlcpy(r.AffectedSOPInstanceUID, m->commandSopInstance.c_str(),
                            sizeof r.AffectedSOPInstanceUID);
        break;
    }
    case DTK_C_CANCEL_RQ: {
        // Names the request of this service that is still going on.
        auto last = as->lastRequest.find(uid);
        if (last == as->lastRequest.end())
            return DTK_ASSOCIATION_STATE;
        --as->nextMessageId;
        if (DIMSE_sendCancelRequest(as->assoc, presId, last->second).bad())
            return sendFailed(*as, assocId);
        return DTK_NORMAL_COMPLETION;
    }
    default:
        return DTK_INVALID_ARGUMENT;
    }
    // Values left in a file go out only while it is the file that was read;
    // one changed while it was sent ends the association: what the peer got is unknown.
    if (data && !backingIntact(*m))
        return DTK_INVALID_DATA_SET;
    if (DIMSE_sendMessageUsingMemoryData(as->assoc, presId, &req, nullptr, data, nullptr, nullptr).bad() ||
        (data && !backingIntact(*m)))
        return sendFailed(*as, assocId);
    as->lastRequest[uid] = id;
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
