// WCS 1.0.0 capabilities: the service section and the coverage offering briefs.
#include <cstring>
#include <string>

#include "geofetch/OgcWcsSax.h"

using namespace xercesc;

namespace {

enum Section { SEC_NONE = 0, SEC_CAPABILITIES = 1, SEC_CONTENT = 2, SEC_SERVICE = 3 };

enum Target {
    EL_NONE = 0,
    EL_LIST_NODE,
    EL_BRIEF_NAME,
    EL_BRIEF_LABEL,
    EL_BRIEF_DESCRIPTION,
    EL_BRIEF_POS,
    EL_BRIEF_TIME_POS,
    EL_SERVICE_FIRST = 100,  // + index of the member in kServiceMembers
};

// Service-section elements and the member each selects.
struct ServiceMember {
    const char* element;
    char* WcsServiceSection::*member;
};
const ServiceMember kServiceMembers[] = {
    {"name", &WcsServiceSection::name},
    {"label", &WcsServiceSection::label},
    {"description", &WcsServiceSection::description},
    {"individualname", &WcsServiceSection::individualName},
    {"organisationname", &WcsServiceSection::organisationName},
    {"positionname", &WcsServiceSection::positionName},
    {"voice", &WcsServiceSection::voice},
    {"facsimile", &WcsServiceSection::facsimile},
    {"deliverypoint", &WcsServiceSection::deliveryPoint},
    {"city", &WcsServiceSection::city},
    {"administrativearea", &WcsServiceSection::administrativeArea},
    {"postalcode", &WcsServiceSection::postalCode},
    {"country", &WcsServiceSection::country},
    {"electronicmailaddress", &WcsServiceSection::electronicMailAddress},
    {"fees", &WcsServiceSection::fees},
    {"accessconstraints", &WcsServiceSection::accessConstraints},
    {"onlineresource", &WcsServiceSection::onlineResource},
};
constexpr int kServiceMemberCount = sizeof kServiceMembers / sizeof kServiceMembers[0];

}  // namespace

COgcWcsSaxCapHandler::COgcWcsSaxCapHandler(COgcWcs* client) : COgcWcsSaxHelper(client), m_pCurCOB(nullptr) {
    m_iPosCount = 0;
    m_iTimePosCount = 0;
}

void COgcWcsSaxCapHandler::startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const,
                                        const Attributes& attrs) {
    FlushText();
    Name name(localname);
    if (m_iSection != SEC_CAPABILITIES && name.Is("WCS_Capabilities")) m_iSection = SEC_CAPABILITIES;
    if (m_iSection != SEC_CONTENT && name.Is("ContentMetadata")) {
        m_pCurNode = nullptr;
        m_iSection = SEC_CONTENT;
    }
    if (m_iSection != SEC_SERVICE && name.Is("Service")) {
        m_pCurNode = nullptr;
        m_iSection = SEC_SERVICE;
    }
    ExceptionSectionSwitch(name);

    switch (m_iSection) {
        case SEC_CAPABILITIES:
            if (name.Is("WCS_Capabilities")) HandleVersion(attrs);
            break;
        case SEC_CONTENT: {
            if (name.Is("CoverageOfferingBrief")) {
                m_iPosCount = 0;
                m_iTimePosCount = 0;
                auto* brief = new WcsCoverageBrief{};
                if (m_pCurCOB)
                    m_pCurCOB->next = brief;
                else
                    m_pOgcWcs->m_pCOBHead = brief;
                m_pCurCOB = brief;
                std::string index = std::to_string(m_pOgcWcs->m_iCOBCount++);
                m_pOgcWcs->OgcBaseStringHandler(&brief->index, index.c_str());
                m_pCurNode = nullptr;
                m_pOgcWcs->OgcBaseStringHandler(&brief->version, m_pszDocVersion);
                m_pOgcWcs->OgcBaseStringHandler(&brief->updateSeq, m_pszDocUpdateSeq);
                break;
            }
            if (!m_pCurCOB) break;
            if (name.Is("name")) {
                m_iElement = EL_BRIEF_NAME;
            } else if (name.Is("label")) {
                m_iElement = EL_BRIEF_LABEL;
            } else if (name.Is("description")) {
                m_iElement = EL_BRIEF_DESCRIPTION;
            } else if (name.Is("pos")) {
                m_iElement = EL_BRIEF_POS;
                if (m_iPosCount == 0)
                    GetAttributes(attrs, "dimension", &m_pCurCOB->dims1);
                else if (m_iPosCount == 1)
                    GetAttributes(attrs, "dimension", &m_pCurCOB->dims2);
            } else if (name.Is("timePosition")) {
                m_iElement = EL_BRIEF_TIME_POS;
            } else if (name.Is("keyword")) {
                AddStringNode(&m_pCurCOB->keywords, &m_pCurNode);
                m_iElement = EL_LIST_NODE;
            } else if (name.Is("lonlatenvelope")) {
                GetAttributes(attrs, "srsname", &m_pCurCOB->srsName);
            }
            break;
        }
        case SEC_SERVICE: {
            if (!m_pOgcWcs->m_pCapSrvSec && !name.Is("Service")) m_pOgcWcs->m_pCapSrvSec = new WcsServiceSection{};
            WcsServiceSection* sec = m_pOgcWcs->m_pCapSrvSec;
            if (!sec) break;
            if (name.Is("keyword")) {
                AddStringNode(&sec->keywords, &m_pCurNode);
                m_iElement = EL_LIST_NODE;
                break;
            }
            for (int i = 0; i < kServiceMemberCount; ++i) {
                if (!name.Is(kServiceMembers[i].element)) continue;
                m_iElement = EL_SERVICE_FIRST + i;
                if (kServiceMembers[i].member == &WcsServiceSection::onlineResource)
                    GetAttributes(attrs, "href", &sec->onlineResource);
                break;
            }
            break;
        }
        default:
            ExceptionStart(name, attrs);
            break;
    }
}

void COgcWcsSaxCapHandler::DeliverText(char* text) {
    if (ExceptionText(text)) return;
    if (m_iElement >= EL_SERVICE_FIRST && m_iElement < EL_SERVICE_FIRST + kServiceMemberCount) {
        if (m_pOgcWcs->m_pCapSrvSec)
            AppendStrings(&(m_pOgcWcs->m_pCapSrvSec->*kServiceMembers[m_iElement - EL_SERVICE_FIRST].member), text,
                          0, 0);
        return;
    }
    if (m_iElement == EL_LIST_NODE) {
        if (m_pCurNode) AppendStrings(&m_pCurNode->text, text, 0, 0);
        return;
    }
    if (!m_pCurCOB) return;
    switch (m_iElement) {
        case EL_BRIEF_NAME:
            AppendStrings(&m_pCurCOB->name, text, 0, 0);
            break;
        case EL_BRIEF_LABEL:
            AppendStrings(&m_pCurCOB->label, text, 0, 0);
            break;
        case EL_BRIEF_DESCRIPTION:
            AppendStrings(&m_pCurCOB->description, text, 0, 0);
            break;
        case EL_BRIEF_POS:
            if (m_iPosCount == 0)
                AppendStrings(&m_pCurCOB->pos1, text, 0, 0);
            else if (m_iPosCount == 1)
                AppendStrings(&m_pCurCOB->pos2, text, 0, 0);
            break;
        case EL_BRIEF_TIME_POS:
            if (m_iTimePosCount == 0)
                AppendStrings(&m_pCurCOB->timePos1, text, 0, 0);
            else if (m_iTimePosCount == 1)
                AppendStrings(&m_pCurCOB->timePos2, text, 0, 0);
            break;
        default:
            break;
    }
}

void COgcWcsSaxCapHandler::endElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const) {
    FlushText();
    // The position counters count elements, not text deliveries.
    if (m_iElement == EL_BRIEF_POS) ++m_iPosCount;
    if (m_iElement == EL_BRIEF_TIME_POS) ++m_iTimePosCount;
    m_iElement = EL_NONE;
    Name name(localname);
    if (m_iSection == SEC_CAPABILITIES && name.Is("WCS_Capabilities")) {
        m_iSection = SEC_NONE;
    } else if ((m_iSection == SEC_CONTENT && name.Is("ContentMetadata")) ||
               (m_iSection == SEC_SERVICE && name.Is("Service"))) {
        m_pCurNode = nullptr;
        m_iSection = SEC_NONE;
    } else {
        ExceptionEnd(name);
    }
}
