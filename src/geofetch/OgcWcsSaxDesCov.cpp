// WCS 1.0.0 DescribeCoverage answers: coverage offerings with their domains,
// range sets and supported CRSs, formats and interpolations.
#include <string>

#include "geofetch/OgcWcsSax.h"

using namespace xercesc;

namespace {

enum Section {
    SEC_NONE = 0,
    SEC_DESCRIPTION,
    SEC_OFFERING,
    SEC_LONLAT,
    SEC_SPATIAL,
    SEC_TEMPORAL,
    SEC_RANGE,
    SEC_CRSS,
    SEC_FORMATS,
    SEC_INTERPOLATIONS,
};

enum Part {
    PART_NONE = 0,
    PART_ENVELOPE,
    PART_ENVELOPE_TIME,
    PART_GRID,
    PART_TIME_POSITION,
    PART_NULL_VALUES,
    PART_AXIS,
    PART_CRS_REQUEST_RESPONSE,
    PART_CRS_REQUEST,
    PART_CRS_RESPONSE,
    PART_CRS_NATIVE,
};

enum ListKind { LIST_NONE = 0, LIST_AXIS_NAMES, LIST_OFFSET_VECTORS };

enum Target {
    EL_NONE = 0,
    EL_CO_NAME,
    EL_CO_LABEL,
    EL_CO_DESCRIPTION,
    EL_LL_POS,
    EL_LL_TIME_POS,
    EL_ENV_POS,
    EL_ENV_TIME_POS,
    EL_GRID_LOW,
    EL_GRID_HIGH,
    EL_GRID_ORIGIN,
    EL_LIST_NODE,
    EL_TIME_POSITION,
    EL_BEGIN,
    EL_END,
    EL_RESOLUTION,
    EL_RS_NAME,
    EL_RS_LABEL,
    EL_RS_DESCRIPTION,
    EL_AXIS_NAME,
    EL_AXIS_LABEL,
    EL_AXIS_DESCRIPTION,
    EL_AXIS_DEFAULT,
    EL_INT_MIN,
    EL_INT_MAX,
    EL_INT_RES,
    EL_VALUE_LIST,
};

// A new zeroed record at the end of its chain; last points to the chain's
// last record (null: found from the head, so nothing already linked is lost).
template <class T>
T* Link(T*& head, T*& last) {
    T* r = new T{};
    if (!last) {
        last = head;
        while (last && last->next) last = last->next;
    }
    if (last)
        last->next = r;
    else
        head = r;
    last = r;
    return r;
}

struct CrsKind {
    const char* element;
    int part;
    xNodeStr_t* WcsCrsLists::*list;
};
const CrsKind kCrsKinds[] = {
    {"requestresponsecrss", PART_CRS_REQUEST_RESPONSE, &WcsCrsLists::requestResponseCRSs},
    {"requestcrss", PART_CRS_REQUEST, &WcsCrsLists::requestCRSs},
    {"responsecrss", PART_CRS_RESPONSE, &WcsCrsLists::responseCRSs},
    {"nativecrss", PART_CRS_NATIVE, &WcsCrsLists::nativeCRSs},
};

}  // namespace

COgcWcsSaxDesCovHandler::COgcWcsSaxDesCovHandler(COgcWcs* client)
    : COgcWcsSaxHelper(client),
      m_pCurCO(nullptr),
      m_pCurEnv(nullptr),
      m_pCurGrid(nullptr),
      m_pCurTimePos(nullptr),
      m_pCurTimePeriod(nullptr),
      m_pCurAxis(nullptr),
      m_pCurInterval(nullptr) {}

bool COgcWcsSaxDesCovHandler::Switch(int& state, int value, bool match) {
    if (state == value || !match) return false;
    state = value;
    m_pCurNode = nullptr;
    return true;
}

void COgcWcsSaxDesCovHandler::StartSwitches(const Name& name) {
    Switch(m_iSection, SEC_DESCRIPTION, name.Is("CoverageDescription"));
    Switch(m_iSection, SEC_OFFERING, name.Is("CoverageOffering"));
    if (Switch(m_iSection, SEC_LONLAT, name.Is("lonlatenvelope"))) m_iPosCount = m_iTimePosCount = 0;
    Switch(m_iSection, SEC_SPATIAL, name.Is("spatialDomain"));
    if (m_iSection == SEC_SPATIAL) {
        if (name.Is("envelope") || name.Is("envelopewithtimeperiod")) {
            m_iPosCount = m_iTimePosCount = 0;
            m_iSubSection = name.Is("envelope") ? PART_ENVELOPE : PART_ENVELOPE_TIME;
        }
        if (name.Is("grid") || name.Is("rectifiedgrid")) m_iSubSection = PART_GRID;
        Switch(m_iListKind, LIST_AXIS_NAMES, name.Is("axisname"));
        Switch(m_iListKind, LIST_OFFSET_VECTORS, name.Is("offsetvector"));
    }
    Switch(m_iSection, SEC_TEMPORAL, name.Is("TemporalDomain"));
    if (m_iSection == SEC_TEMPORAL) Switch(m_iSubSection, PART_TIME_POSITION, name.Is("TimePosition"));
    // Exact case: the property elements rangeSet and axisDescription wrap these.
    Switch(m_iSection, SEC_RANGE, name.IsExact("RangeSet"));
    if (m_iSection == SEC_RANGE) {
        if (Switch(m_iSubSection, PART_NULL_VALUES, name.Is("nullvalues"))) m_pCurInterval = nullptr;
        Switch(m_iSubSection, PART_AXIS, name.IsExact("AxisDescription"));
    }
    Switch(m_iSection, SEC_CRSS, name.Is("supportedcrss"));
    if (m_iSection == SEC_CRSS)
        for (const CrsKind& k : kCrsKinds) Switch(m_iSubSection, k.part, name.Is(k.element));
    Switch(m_iSection, SEC_FORMATS, name.Is("supportedformats"));
    Switch(m_iSection, SEC_INTERPOLATIONS, name.Is("supportedinterpolations"));
    ExceptionSectionSwitch(name);
}

void COgcWcsSaxDesCovHandler::StartOffering(const Name& name, const Attributes&) {
    if (name.Is("CoverageOffering")) {
        WcsCoverageOffering* last = m_pCurCO;
        WcsCoverageOffering* co = Link(m_pOgcWcs->m_pCOHead, last);
        std::string index = std::to_string(m_pOgcWcs->m_iCOCount++);
        m_pCurCO = co;
        m_pOgcWcs->OgcBaseStringHandler(&co->index, index.c_str());
        m_pCurNode = nullptr;
        m_pCurEnv = nullptr;
        m_pCurGrid = nullptr;
        m_pCurTimePos = nullptr;
        m_pCurTimePeriod = nullptr;
        m_pCurAxis = nullptr;
        m_pCurInterval = nullptr;
        m_pOgcWcs->OgcBaseStringHandler(&co->version, m_pszDocVersion);
        m_pOgcWcs->OgcBaseStringHandler(&co->updateSeq, m_pszDocUpdateSeq);
        co->lonLatEnv = new WcsEnvelope{};
        co->crss = new WcsCrsLists{};
        co->rangeSet = new WcsRangeSet{};
    }
    if (!m_pCurCO) return;
    if (name.Is("name"))
        m_iElement = EL_CO_NAME;
    else if (name.Is("label"))
        m_iElement = EL_CO_LABEL;
    else if (name.Is("description"))
        m_iElement = EL_CO_DESCRIPTION;
}

void COgcWcsSaxDesCovHandler::StartSpatial(const Name& name, const Attributes& attrs) {
    if (!m_pCurCO) return;
    if (m_iSubSection == PART_ENVELOPE || m_iSubSection == PART_ENVELOPE_TIME) {
        if (name.Is("envelope") || name.Is("envelopewithtimeperiod")) {
            Link(m_pCurCO->envelopes, m_pCurEnv);
            GetAttributes(attrs, "srsname", &m_pCurEnv->srsName);
        } else if (name.Is("pos") && m_pCurEnv) {
            m_iElement = EL_ENV_POS;
            if (m_iPosCount == 0)
                GetAttributes(attrs, "dimension", &m_pCurEnv->dims1);
            else if (m_iPosCount == 1)
                GetAttributes(attrs, "dimension", &m_pCurEnv->dims2);
        } else if (name.Is("timeposition") && m_pCurEnv) {
            m_iElement = EL_ENV_TIME_POS;
        }
    } else if (m_iSubSection == PART_GRID) {
        if (name.Is("grid") || name.Is("rectifiedgrid")) {
            Link(m_pCurCO->grids, m_pCurGrid);
            GetAttributes(attrs, "dimension", &m_pCurGrid->dimension);
            GetAttributes(attrs, "srsname", &m_pCurGrid->srsName);
            m_pOgcWcs->OgcBaseStringHandler(&m_pCurGrid->rectified, name.Is("grid") ? "No" : "Yes");
            return;
        }
        if (!m_pCurGrid) return;
        if (name.Is("low")) {
            m_iElement = EL_GRID_LOW;
        } else if (name.Is("high")) {
            m_iElement = EL_GRID_HIGH;
        } else if (name.Is("axisname")) {
            AddStringNode(&m_pCurGrid->axisNames, &m_pCurNode);
            m_iElement = EL_LIST_NODE;
        } else if (name.Is("pos")) {
            m_iElement = EL_GRID_ORIGIN;
        } else if (name.Is("offsetvector")) {
            AddStringNode(&m_pCurGrid->offsetVectors, &m_pCurNode);
            m_iElement = EL_LIST_NODE;
        }
    }
}

void COgcWcsSaxDesCovHandler::StartTemporal(const Name& name, const Attributes& attrs) {
    if (!m_pCurCO) return;
    if (name.Is("TimePosition")) {
        m_iElement = EL_TIME_POSITION;
        Link(m_pCurCO->timePositions, m_pCurTimePos);
        GetAttributes(attrs, "frame", &m_pCurTimePos->frame);
        GetAttributes(attrs, "calendarEraName", &m_pCurTimePos->calendarEraName);
        GetAttributes(attrs, "indeterminatePosition", &m_pCurTimePos->indeterminatePosition);
        return;
    }
    if (name.Is("TimePeriod")) {
        Link(m_pCurCO->timePeriods, m_pCurTimePeriod);
        return;
    }
    if (!m_pCurTimePeriod) return;
    if (name.Is("beginPosition")) {
        m_iElement = EL_BEGIN;
        GetAttributes(attrs, "frame", &m_pCurTimePeriod->beginFrame);
        GetAttributes(attrs, "calendarEraName", &m_pCurTimePeriod->beginCalendarEraName);
        GetAttributes(attrs, "indeterminatePosition", &m_pCurTimePeriod->beginIndeterminatePosition);
    } else if (name.Is("endPosition")) {
        m_iElement = EL_END;
    } else if (name.Is("timeResolution")) {
        m_iElement = EL_RESOLUTION;
    }
}

void COgcWcsSaxDesCovHandler::StartIntervalMember(const Name& name) {
    if (!m_pCurInterval) return;
    if (name.Is("min"))
        m_iElement = EL_INT_MIN;
    else if (name.Is("max"))
        m_iElement = EL_INT_MAX;
    else if (name.Is("res"))
        m_iElement = EL_INT_RES;
}

void COgcWcsSaxDesCovHandler::StartRangeSet(const Name& name) {
    if (!m_pCurCO) return;
    WcsRangeSet* rs = m_pCurCO->rangeSet;
    if (m_iSubSection == PART_AXIS) {
        if (name.IsExact("AxisDescription")) {
            Link(m_pCurCO->axes, m_pCurAxis);
            m_pCurInterval = nullptr;
            return;
        }
        if (!m_pCurAxis) return;
        if (name.Is("interval")) {
            Link(m_pCurAxis->intervals, m_pCurInterval);
        } else if (name.Is("description")) {
            m_iElement = EL_AXIS_DESCRIPTION;
        } else if (name.Is("name")) {
            m_iElement = EL_AXIS_NAME;
        } else if (name.Is("label")) {
            m_iElement = EL_AXIS_LABEL;
        } else if (name.Is("default")) {
            m_iElement = EL_AXIS_DEFAULT;
        } else if (name.Is("singlevalue")) {
            AddStringNode(&m_pCurAxis->singleValues, &m_pCurNode);
            m_iElement = EL_LIST_NODE;
        } else {
            StartIntervalMember(name);
        }
    } else if (m_iSubSection == PART_NULL_VALUES) {
        if (name.Is("singlevalue")) {
            AddStringNode(&rs->nullSingleValues, &m_pCurNode);
            m_iElement = EL_LIST_NODE;
        } else if (name.Is("interval")) {
            Link(rs->nullIntervals, m_pCurInterval);
        } else {
            StartIntervalMember(name);
        }
    } else if (m_iSubSection == PART_NONE) {
        if (name.Is("description"))
            m_iElement = EL_RS_DESCRIPTION;
        else if (name.Is("name"))
            m_iElement = EL_RS_NAME;
        else if (name.Is("label"))
            m_iElement = EL_RS_LABEL;
    }
}

void COgcWcsSaxDesCovHandler::StartLists(const Name& name, const Attributes& attrs) {
    if (!m_pCurCO) return;
    if (m_iSection == SEC_CRSS) {
        for (const CrsKind& k : kCrsKinds) {
            if (!name.Is(k.element)) continue;
            AddStringNode(&(m_pCurCO->crss->*k.list), &m_pCurNode);
            m_iElement = EL_VALUE_LIST;
        }
    } else if (m_iSection == SEC_FORMATS) {
        if (name.Is("supportedFormats")) {
            GetAttributes(attrs, "nativeFormat", &m_pCurCO->nativeFormat);
        } else if (name.Is("formats")) {
            AddStringNode(&m_pCurCO->formats, &m_pCurNode);
            m_iElement = EL_VALUE_LIST;
        }
    } else if (m_iSection == SEC_INTERPOLATIONS) {
        if (name.Is("supportedInterpolations")) {
            GetAttributes(attrs, "default", &m_pCurCO->defaultInterpolation);
        } else if (name.Is("interpolationmethod")) {
            AddStringNode(&m_pCurCO->interpolations, &m_pCurNode);
            m_iElement = EL_LIST_NODE;
        }
    }
}

void COgcWcsSaxDesCovHandler::startElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const,
                                           const Attributes& attrs) {
    FlushText();
    Name name(localname);
    StartSwitches(name);
    switch (m_iSection) {
        case SEC_DESCRIPTION:
            if (name.Is("CoverageDescription")) HandleVersion(attrs);
            break;
        case SEC_OFFERING:
            StartOffering(name, attrs);
            break;
        case SEC_LONLAT:
            if (!m_pCurCO) break;
            if (name.Is("pos")) {
                m_iElement = EL_LL_POS;
                if (m_iPosCount == 0)
                    GetAttributes(attrs, "dimension", &m_pCurCO->lonLatEnv->dims1);
                else if (m_iPosCount == 1)
                    GetAttributes(attrs, "dimension", &m_pCurCO->lonLatEnv->dims2);
            } else if (name.Is("timePosition")) {
                m_iElement = EL_LL_TIME_POS;
            } else if (name.Is("lonlatenvelope")) {
                GetAttributes(attrs, "srsname", &m_pCurCO->lonLatEnv->srsName);
            }
            break;
        case SEC_SPATIAL:
            StartSpatial(name, attrs);
            break;
        case SEC_TEMPORAL:
            StartTemporal(name, attrs);
            break;
        case SEC_RANGE:
            StartRangeSet(name);
            break;
        case SEC_CRSS:
        case SEC_FORMATS:
        case SEC_INTERPOLATIONS:
            StartLists(name, attrs);
            break;
        default:
            ExceptionStart(name, attrs);
            break;
    }
}

char** COgcWcsSaxDesCovHandler::TextTarget() {
    if (!m_pCurCO) return nullptr;
    WcsEnvelope* ll = m_pCurCO->lonLatEnv;
    switch (m_iElement) {
        case EL_CO_NAME:
            return &m_pCurCO->name;
        case EL_CO_LABEL:
            return &m_pCurCO->label;
        case EL_CO_DESCRIPTION:
            return &m_pCurCO->description;
        case EL_LL_POS:
            return m_iPosCount == 0 ? &ll->pos1 : m_iPosCount == 1 ? &ll->pos2 : nullptr;
        case EL_LL_TIME_POS:
            return m_iTimePosCount == 0 ? &ll->timePos1 : m_iTimePosCount == 1 ? &ll->timePos2 : nullptr;
        case EL_ENV_POS:
            if (!m_pCurEnv) return nullptr;
            return m_iPosCount == 0 ? &m_pCurEnv->pos1 : m_iPosCount == 1 ? &m_pCurEnv->pos2 : nullptr;
        case EL_ENV_TIME_POS:
            if (!m_pCurEnv) return nullptr;
            return m_iTimePosCount == 0   ? &m_pCurEnv->timePos1
                   : m_iTimePosCount == 1 ? &m_pCurEnv->timePos2
                                          : nullptr;
        case EL_GRID_LOW:
            return m_pCurGrid ? &m_pCurGrid->low : nullptr;
        case EL_GRID_HIGH:
            return m_pCurGrid ? &m_pCurGrid->high : nullptr;
        case EL_GRID_ORIGIN:
            return m_pCurGrid ? &m_pCurGrid->origin : nullptr;
        case EL_LIST_NODE:
            return m_pCurNode ? &m_pCurNode->text : nullptr;
        case EL_TIME_POSITION:
            return m_pCurTimePos ? &m_pCurTimePos->position : nullptr;
        case EL_BEGIN:
            return m_pCurTimePeriod ? &m_pCurTimePeriod->beginPosition : nullptr;
        case EL_END:
            return m_pCurTimePeriod ? &m_pCurTimePeriod->endPosition : nullptr;
        case EL_RESOLUTION:
            return m_pCurTimePeriod ? &m_pCurTimePeriod->timeResolution : nullptr;
        case EL_RS_NAME:
            return &m_pCurCO->rangeSet->name;
        case EL_RS_LABEL:
            return &m_pCurCO->rangeSet->label;
        case EL_RS_DESCRIPTION:
            return &m_pCurCO->rangeSet->description;
        case EL_AXIS_NAME:
            return m_pCurAxis ? &m_pCurAxis->name : nullptr;
        case EL_AXIS_LABEL:
            return m_pCurAxis ? &m_pCurAxis->label : nullptr;
        case EL_AXIS_DESCRIPTION:
            return m_pCurAxis ? &m_pCurAxis->description : nullptr;
        case EL_AXIS_DEFAULT:
            return m_pCurAxis ? &m_pCurAxis->defaultValue : nullptr;
        case EL_INT_MIN:
            return m_pCurInterval ? &m_pCurInterval->min : nullptr;
        case EL_INT_MAX:
            return m_pCurInterval ? &m_pCurInterval->max : nullptr;
        case EL_INT_RES:
            return m_pCurInterval ? &m_pCurInterval->res : nullptr;
        default:
            return nullptr;
    }
}

void COgcWcsSaxDesCovHandler::DeliverText(char* text) {
    if (ExceptionText(text)) return;
    if (m_iElement == EL_VALUE_LIST) {
        ParseConcatenatedValues(text, 1);
        return;
    }
    if (char** target = TextTarget()) AppendStrings(target, text, 0, 0);
}

void COgcWcsSaxDesCovHandler::endElement(const XMLCh* const, const XMLCh* const localname, const XMLCh* const) {
    FlushText();
    // The position counters count elements, not text deliveries.
    if (m_iElement == EL_LL_POS || m_iElement == EL_ENV_POS) ++m_iPosCount;
    if (m_iElement == EL_LL_TIME_POS || m_iElement == EL_ENV_TIME_POS) ++m_iTimePosCount;
    m_iElement = EL_NONE;
    Name name(localname);
    bool sectionClose = (m_iSection == SEC_DESCRIPTION && name.Is("CoverageDescription")) ||
                        (m_iSection == SEC_OFFERING && name.Is("CoverageOffering")) ||
                        (m_iSection == SEC_LONLAT && name.Is("lonlatenvelope")) ||
                        (m_iSection == SEC_SPATIAL && name.Is("spatialDomain")) ||
                        (m_iSection == SEC_TEMPORAL && name.Is("TemporalDomain")) ||
                        (m_iSection == SEC_RANGE && name.IsExact("RangeSet")) ||
                        (m_iSection == SEC_CRSS && name.Is("supportedcrss")) ||
                        (m_iSection == SEC_FORMATS && name.Is("supportedformats")) ||
                        (m_iSection == SEC_INTERPOLATIONS && name.Is("supportedinterpolations"));
    if (sectionClose || ExceptionEnd(name)) {
        m_iSection = SEC_NONE;
        m_iSubSection = PART_NONE;
        m_iListKind = LIST_NONE;
        m_pCurNode = nullptr;
        return;
    }
    bool partClose = (m_iSection == SEC_SPATIAL && (name.Is("envelope") || name.Is("envelopewithtimeperiod") ||
                                                    name.Is("grid") || name.Is("rectifiedgrid"))) ||
                     (m_iSection == SEC_TEMPORAL && name.Is("TimePeriod")) ||
                     (m_iSection == SEC_RANGE && (name.IsExact("AxisDescription") || name.Is("nullvalues")));
    if (partClose) {
        m_iSubSection = PART_NONE;
        m_iListKind = LIST_NONE;
        m_pCurNode = nullptr;
    }
}
