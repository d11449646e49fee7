// Shared by the devlink tests that drive a real server through the bridge
// directly, as the library's own process objects do.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include <bridgecore/IZOLInteractive.h>
#include <bridgecore/bml.h>

// The bridge's last error text, "" when it has none.
inline std::string BridgeError() {
    ZOL_BML_ERRCODE_T code = 0;
    const char* t = ZOL_BML_GetLastError(&code);
    return t ? t : "";
}

// A freshly initialised bridge in the development context; its interactive
// interface in *ia. Call under ASSERT_NO_FATAL_FAILURE.
inline void InitDevBridge(IZOLInteractive** ia) {
    ZOL_BML_Release();
    BML_INIT_DATA dml;
    memset(&dml, 0, sizeof dml);
    dml.options = BML_INIT_OPT_CONTEXT;
    dml.context = BML_INIT_CTX_DML;
    ASSERT_EQ(ZOL_BML_Initialize(&dml), 0) << BridgeError();
    *ia = dml.pZOLInteractive;
    ASSERT_NE(*ia, nullptr);
}
