// Deep copies of development init blocks and their translation into the
// bridge's init block.
#pragma once

#include <bridgecore/bml.h>

#include "devlink/dml.h"

// Deep-copies pSrc into a new block stored through ppDest; nonzero on success.
// A null pSrc or ppDest succeeds and leaves *ppDest as it was.
int CopyInitData(const ZOL_DML_INIT_DATA* pSrc, ZOL_DML_INIT_DATA** ppDest);
// Frees a block made by CopyInitData and nulls the pointer; nonzero.
int CleanupInitData(ZOL_DML_INIT_DATA** ppDest);
// Adds the fields of pDML to a bridge block the caller zeroed and gave options
// 0x1 and the development context. The bridge block borrows pDML's texts.
void DMLtoBMLInitData(ZOL_DML_INIT_DATA* pDML, BML_INIT_DATA* pBML);
