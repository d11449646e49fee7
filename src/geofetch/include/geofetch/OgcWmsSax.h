// SAX2 handler of WMS 1.1.1 and 1.3.0 capabilities: the service section, the
// GetMap and GetFeatureInfo format lists and the layers.
#pragma once

#include <vector>

#include "geofetch/COgcWms.h"
#include "geofetch/OgcSaxHelper.h"

class COgcWmsSaxCapHandler : public COgcWmsSaxHelper {
public:
    explicit COgcWmsSaxCapHandler(COgcWms* client);
    void startElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname,
                      const xercesc::Attributes& attrs) override;
    void endElement(const XMLCh* const uri, const XMLCh* const localname, const XMLCh* const qname) override;
    // Index of the innermost open layer at the given depth, -1 at the top.
    int FindParent(int depth) const;

    COgcWms* m_pOgcWms;
    WmsLayer* m_pCurLayer;
    int m_iDepth;
    int m_iMapFormatCount;
    xNodeStr_t* m_pMapFormats;
    int m_iFeatureFormatCount;
    xNodeStr_t* m_pFeatureFormats;
    xNodeStr_t* m_pCurCrsNode;
    WmsBoundingBox* m_pCurBBox;
    WmsExtent* m_pCurExtent;
    WmsDimension* m_pCurDimension;
    WmsAuthorityUrl* m_pCurAuthority;
    WmsIdentifier* m_pCurIdentifier;
    WmsMetadataUrl* m_pCurMetadataUrl;
    WmsDataUrl* m_pCurDataUrl;
    WmsFeatureListUrl* m_pCurFeatureListUrl;
    WmsStyle* m_pCurStyle;

protected:
    void DeliverText(char* text) override;

private:
    void StartSwitches(const Name& name, const xercesc::Attributes& attrs);
    void StartLayer(const xercesc::Attributes& attrs);
    void StartLayerContents(const Name& name, const xercesc::Attributes& attrs);
    void StartService(const Name& name, const xercesc::Attributes& attrs);
    void NewFormatList(xNodeStr_t*& list, int& count);
    char** TextTarget();

    std::vector<int> m_openLayers;   // indexes of the open layers, outermost first
    xNodeStr_t* m_pCurSrsNode;       // last node of the current layer's SRS list
    int m_iServiceMember;            // service-section member of the text target
};

// Frees a layer with everything it owns except the shared format lists.
void OgcWmsFreeLayer(WmsLayer* layer);
