/*
 * Writes synthetic DICOM images to disk and plays the requesting side of a DICOM association with
 * a server on the local machine. A client needs a successful open before store or echo, since both
 * send over the association it creates and draw message IDs from one shared counter. Release and
 * abort each tear down the association and the network, differing only in how the peer is told.
 * The image writer shares no state with the client.
 */
#include "peer.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace peer {

void makeImage(const std::string &path, const char *sopClass, const std::string &instanceUid, int rows, int cols,
               int bits, const char *patient)
{
    DcmFileFormat ff;
    DcmDataset *ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, sopClass);
    ds->putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str(), OFFalse);
    // Study and series UIDs are fixed, so all images group into one series and only instanceUid
    // tells them apart.
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.1");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.1.1");
    ds->putAndInsertString(DCM_PatientName, patient);
    ds->putAndInsertString(DCM_PatientID, "ID0001");
    ds->putAndInsertString(DCM_Modality, strcmp(sopClass, UID_CTImageStorage) == 0   ? "CT"
                                         : strcmp(sopClass, UID_MRImageStorage) == 0 ? "MR"
                                                                                      : "OT");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(cols));
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(bits));
    // A bits value of 16 gives 12-bit samples in 16-bit cells; the high bit is one less than the
    // bits stored.
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(bits == 16 ? 12 : 8));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(bits == 16 ? 11 : 7));
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    size_t n = size_t(rows) * size_t(cols);
    if (bits == 16) {
        // The pattern depends only on position, so equal arguments give equal pixels. The mask
        // keeps values within the 12 stored bits. With cols 4, i = 5 is row 1 and gives 35 + 13 =
        // 48.
        std::vector<Uint16> px(n);
        for (size_t i = 0; i < n; ++i)
            px[i] = Uint16((i * 7 + i / size_t(cols) * 13) & 0x0FFF);
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), unsigned(n));
    } else {
        // A horizontal ramp XORed with the row number. With cols 4, i = 6 is column 2 of row 1:
        // 510 / 4 = 127, and 127 ^ 1 = 126.
        std::vector<Uint8> px(n);
        for (size_t i = 0; i < n; ++i)
            px[i] = Uint8((i % size_t(cols)) * 255 / size_t(cols) ^ (i / size_t(cols)));
        ds->putAndInsertUint8Array(DCM_PixelData, px.data(), unsigned(n));
    }
    ff.saveFile(path.c_str(), EXS_LittleEndianExplicit);
}

// Does nothing after release or abort, because both leave the pointers null.
Client::~Client() { abort(); }

bool Client::open(int port, const char *calling, const char *called, std::string &err)
{
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &m_net).bad()) {
        err = "network";
        return false;
    }
    T_ASC_Parameters *params = nullptr;
    ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    ASC_setAPTitles(params, calling, called, nullptr);
    std::string peerAddr = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peerAddr.c_str());
    const char *ts[] = {UID_LittleEndianExplicitTransferSyntax};
    // Context IDs must be odd and unique within the association. Storage is offered for these two
    // classes only, so an MR image finds no context in store.
    ASC_addPresentationContext(params, 1, UID_SecondaryCaptureImageStorage, ts, 1);
    ASC_addPresentationContext(params, 3, UID_CTImageStorage, ts, 1);
    ASC_addPresentationContext(params, 5, UID_VerificationSOPClass, ts, 1);
    OFCondition c = ASC_requestAssociation(m_net, params, &m_assoc);
    if (c.bad()) {
        if (c == DUL_ASSOCIATIONREJECTED) {
            T_ASC_RejectParameters rej;
            // The reject details live in params, so they are read before the cleanup below frees
            // it.
            ASC_getRejectParameters(params, &rej);
            OFString s;
            err = ASC_printRejectParameters(s, &rej).c_str();
        } else {
            err = c.text();
        }
        // Once an association exists it owns params and destroying it frees both; otherwise params
        // is freed directly. Doing both would free it twice. The network stays up until release,
        // abort or the destructor.
        if (m_assoc) {
            ASC_dropAssociation(m_assoc);
            ASC_destroyAssociation(&m_assoc);
        } else {
            ASC_destroyAssociationParameters(&params);
        }
        m_assoc = nullptr;
        return false;
    }
    return true;
}

// Returns true once a response arrives, even if the peer reports a failure, so callers must also
// check status. On false, status is left untouched.
bool Client::store(DcmDataset &ds, const char *sopClass, const char *sopInstance, unsigned &status)
{
    // Yields 0 when the peer accepted no context for this class, which open does not check.
    T_ASC_PresentationContextID pc = ASC_findAcceptedPresentationContextID(m_assoc, sopClass);
    if (!pc)
        return false;
    T_DIMSE_C_StoreRQ req;
    memset(&req, 0, sizeof req);
    req.MessageID = m_msgId++;
    OFStandard::strlcpy(req.AffectedSOPClassUID, sopClass, sizeof req.AffectedSOPClassUID);
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, sopInstance, sizeof req.AffectedSOPInstanceUID);
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;
    T_DIMSE_C_StoreRSP rsp;
    DcmDataset *detail = nullptr;
    OFCondition c = DIMSE_storeUser(m_assoc, pc, &req, nullptr, &ds, nullptr, nullptr, DIMSE_BLOCKING, 0, &rsp,
                                    &detail);
    delete detail;
    if (c.bad())
        return false;
    status = rsp.DimseStatus;
    return true;
}

bool Client::echo(unsigned &status)
{
    // Zero is also the DICOM success code, so status means something only when echo returns true.
    DIC_US st = 0;
    DcmDataset *detail = nullptr;
    OFCondition c = DIMSE_echoUser(m_assoc, m_msgId++, DIMSE_BLOCKING, 0, &st, &detail);
    delete detail;
    status = st;
    return c.good();
}

// Ends the association with the orderly release handshake; the association goes before the network
// that carries it.
void Client::release()
{
    if (m_assoc) {
        ASC_releaseAssociation(m_assoc);
        ASC_destroyAssociation(&m_assoc);
        m_assoc = nullptr;
    }
    if (m_net)
        ASC_dropNetwork(&m_net);
    m_net = nullptr;
}

// Tells the peer to drop the association without a handshake. Null checks make repeated calls
// harmless.
void Client::abort()
{
    if (m_assoc) {
        ASC_abortAssociation(m_assoc);
        ASC_destroyAssociation(&m_assoc);
        m_assoc = nullptr;
    }
    if (m_net)
        ASC_dropNetwork(&m_net);
    m_net = nullptr;
}

} // namespace peer
