// The scripted query/retrieve and storage acceptor.
#include "dicomtest/peer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstring>
#include <unistd.h>

namespace peer {

namespace {

T_ASC_Association *A(void *a) { return static_cast<T_ASC_Association *>(a); }

std::string dumpIdentifier(DcmDataset *ds)
{
    std::string out;
    for (unsigned long i = 0; ds && i < ds->card(); ++i) {
        DcmElement *e = ds->getElement(i);
        OFString v;
        e->getOFStringArray(v);
        char tag[16];
        snprintf(tag, sizeof tag, "(%04x,%04x)", e->getGTag(), e->getETag());
        out += std::string(tag) + "=" + v.c_str() + "\n";
    }
    return out;
}

} // namespace

ScriptedPeer::ScriptedPeer(Script script) : m_script(std::move(script))
{
    m_net = openAcceptorNetwork(m_port);
    if (m_net)
        m_thread = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() { closeAcceptor(m_stop, m_thread, m_net); }

std::vector<int> ScriptedPeer::requestIds() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requestIds;
}

std::vector<int> ScriptedPeer::cancelIds() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_cancelIds;
}

std::vector<std::string> ScriptedPeer::identifiers() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_identifiers;
}

std::vector<std::string> ScriptedPeer::storedSyntaxes() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_storedSyntaxes;
}

std::vector<std::string> ScriptedPeer::storedFiles() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_storedFiles;
}

void ScriptedPeer::serve()
{
    while (!m_stop) {
        T_ASC_Association *a = static_cast<T_ASC_Association *>(nextAssociation(m_net));
        if (!a)
            continue;
        ++m_associations;
        const char *qr[] = {UID_VerificationSOPClass,
                            UID_FINDPatientRootQueryRetrieveInformationModel,
                            UID_MOVEPatientRootQueryRetrieveInformationModel,
                            UID_FINDStudyRootQueryRetrieveInformationModel,
                            UID_MOVEStudyRootQueryRetrieveInformationModel,
                            UID_RETIRED_FINDPatientStudyOnlyQueryRetrieveInformationModel,
                            UID_RETIRED_MOVEPatientStudyOnlyQueryRetrieveInformationModel};
        const char *ts[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
        ASC_acceptContextsWithPreferredTransferSyntaxes(a->params, qr, 7, ts, 2);
        std::vector<const char *> st;
        for (const std::string &s : m_script.storeSyntaxes)
            st.push_back(s.c_str());
        ASC_acceptContextsWithPreferredTransferSyntaxes(a->params, dcmAllStorageSOPClassUIDs,
                                                        numberOfDcmAllStorageSOPClassUIDs, st.data(), int(st.size()));
        if (ASC_acknowledgeAssociation(a).good())
            handle(a);
        ASC_dropAssociation(a);
        ASC_destroyAssociation(&a);
    }
}

// A C-CANCEL waiting on the association is read and recorded.
bool ScriptedPeer::pollCancel(void *assoc)
{
    if (!ASC_dataWaiting(A(assoc), 0))
        return false;
    T_ASC_PresentationContextID pid = 0;
    T_DIMSE_Message msg;
    memset(&msg, 0, sizeof msg);
    if (DIMSE_receiveCommand(A(assoc), DIMSE_NONBLOCKING, 1, &pid, &msg, nullptr).bad())
        return false;
    if (msg.CommandField != DIMSE_C_CANCEL_RQ)
        return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_cancelIds.push_back(msg.msg.CCancelRQ.MessageIDBeingRespondedTo);
    m_cancelled = true;
    return true;
}

// Sends the script's replies to one request; false when the association is over.
bool ScriptedPeer::replies(void *assoc, unsigned char presId, int msgId, const std::string &sopClass, bool move)
{
    const std::vector<Reply> &list = move ? m_script.move : m_script.find;
    m_cancelled = false;
    for (const Reply &r : list) {
        if (r.delayMs > 0)
            usleep(useconds_t(r.delayMs) * 1000);
        pollCancel(assoc);
        if (r.status == Reply::kSilent) {
            // Says nothing until the peer goes away (or the test ends).
            while (!m_stop) {
                if (ASC_dataWaiting(A(assoc), 1)) {
                    if (!pollCancel(assoc))
                        break;
                }
            }
            ++m_aborts;
            return false;
        }
        if (r.status == Reply::kAbort) {
            ASC_abortAssociation(A(assoc));
            return false;
        }
        unsigned status = r.status;
        bool pending = status == 0xFF00 || status == 0xFF01;
        if (pending && m_cancelled && m_script.honourCancel)
            status = 0xFE00;
        T_DIMSE_Message m;
        memset(&m, 0, sizeof m);
        DcmDataset ident;
        DcmDataset *data = nullptr;
        if (move) {
            m.CommandField = DIMSE_C_MOVE_RSP;
            T_DIMSE_C_MoveRSP &rsp = m.msg.CMoveRSP;
            rsp.MessageIDBeingRespondedTo = DIC_US(msgId);
            OFStandard::strlcpy(rsp.AffectedSOPClassUID, sopClass.c_str(), sizeof rsp.AffectedSOPClassUID);
            rsp.DataSetType = DIMSE_DATASET_NULL;
            rsp.DimseStatus = DIC_US(status);
            rsp.opts = O_MOVE_AFFECTEDSOPCLASSUID;
            if (r.completed >= 0) {
                rsp.NumberOfCompletedSubOperations = DIC_US(r.completed);
                rsp.opts |= O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS;
            }
        } else {
            m.CommandField = DIMSE_C_FIND_RSP;
            T_DIMSE_C_FindRSP &rsp = m.msg.CFindRSP;
            rsp.MessageIDBeingRespondedTo = DIC_US(msgId);
            OFStandard::strlcpy(rsp.AffectedSOPClassUID, sopClass.c_str(), sizeof rsp.AffectedSOPClassUID);
            rsp.DimseStatus = DIC_US(status);
            rsp.opts = O_FIND_AFFECTEDSOPCLASSUID;
            if (pending && status != 0xFE00) {
                for (const auto &f : r.identifier)
                    ident.putAndInsertString(DcmTagKey(Uint16(f.first >> 16), Uint16(f.first & 0xFFFF)),
                                             f.second.c_str());
                data = &ident;
            }
            rsp.DataSetType = data ? DIMSE_DATASET_PRESENT : DIMSE_DATASET_NULL;
        }
        if (DIMSE_sendMessageUsingMemoryData(A(assoc), presId, &m, nullptr, data, nullptr, nullptr).bad()) {
            // The requester went away without a release.
            ++m_aborts;
            return false;
        }
        if (!pending || status == 0xFE00)
            return true;
    }
    return true;
}

void ScriptedPeer::handle(void *assoc)
{
    T_ASC_Association *a = A(assoc);
    while (!m_stop) {
        T_ASC_PresentationContextID pid = 0;
        T_DIMSE_Message msg;
        memset(&msg, 0, sizeof msg);
        OFCondition c = DIMSE_receiveCommand(a, DIMSE_NONBLOCKING, 1, &pid, &msg, nullptr);
        if (c == DIMSE_NODATAAVAILABLE)
            continue;
        if (c == DUL_PEERREQUESTEDRELEASE) {
            ++m_releases;
            ASC_acknowledgeRelease(a);
            return;
        }
        if (c == DUL_PEERABORTEDASSOCIATION) {
            ++m_aborts;
            return;
        }
        if (c.bad())
            return;
        DcmDataset *ds = nullptr;
        bool hasData = false;
        int msgId = 0;
        std::string sopClass;
        switch (msg.CommandField) {
        case DIMSE_C_FIND_RQ:
            hasData = true;
            msgId = msg.msg.CFindRQ.MessageID;
            sopClass = msg.msg.CFindRQ.AffectedSOPClassUID;
            break;
        case DIMSE_C_MOVE_RQ:
            hasData = true;
            msgId = msg.msg.CMoveRQ.MessageID;
            sopClass = msg.msg.CMoveRQ.AffectedSOPClassUID;
            break;
        case DIMSE_C_STORE_RQ:
            hasData = true;
            msgId = msg.msg.CStoreRQ.MessageID;
            break;
        case DIMSE_C_ECHO_RQ:
            DIMSE_sendEchoResponse(a, pid, &msg.msg.CEchoRQ, STATUS_Success, nullptr);
            continue;
        case DIMSE_C_CANCEL_RQ: {
            std::lock_guard<std::mutex> g(m_lock);
            m_cancelIds.push_back(msg.msg.CCancelRQ.MessageIDBeingRespondedTo);
            continue;
        }
        default:
            return;
        }
        if (hasData && DIMSE_receiveDataSetInMemory(a, DIMSE_BLOCKING, 0, &pid, &ds, nullptr, nullptr).bad()) {
            delete ds;
            ++m_aborts;
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_requestIds.push_back(msgId);
            if (msg.CommandField != DIMSE_C_STORE_RQ)
                m_identifiers.push_back(dumpIdentifier(ds));
        }
        if (msg.CommandField == DIMSE_C_STORE_RQ) {
            T_ASC_PresentationContext pc;
            ASC_findAcceptedPresentationContext(a->params, pid, &pc);
            std::string file;
            if (!m_script.storeDir.empty() && ds) {
                file = m_script.storeDir + "/" + std::to_string(m_storedFiles.size()) + ".dcm";
                DcmFileFormat ff(ds);
                ff.saveFile(file.c_str(), EXS_LittleEndianExplicit);
            }
            unsigned status;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_storedSyntaxes.push_back(pc.acceptedTransferSyntax);
                m_storedFiles.push_back(file);
                status = m_script.store[std::min(m_storeIndex, m_script.store.size() - 1)];
                ++m_storeIndex;
            }
            delete ds;
            if (status == Reply::kAbort) {
                ASC_abortAssociation(a);
                return;
            }
            T_DIMSE_C_StoreRSP rsp;
            memset(&rsp, 0, sizeof rsp);
            rsp.DimseStatus = DIC_US(status);
            DIMSE_sendStoreResponse(a, pid, &msg.msg.CStoreRQ, &rsp, nullptr);
            continue;
        }
        delete ds;
        if (!replies(a, pid, msgId, sopClass, msg.CommandField == DIMSE_C_MOVE_RQ))
            return;
    }
}

} // namespace peer
