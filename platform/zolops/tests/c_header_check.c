/* The public header must stay usable from C clients. */
#include "zolops/zol_ops.h"

int zolops_c_header_check(void) {
    ZOL_OPS_ERRSTATE e = {ZOL_OPS_ERR_NONE, ZOL_OPS_SYSCODE_NONE, 0};
    return (int)e.errcode + (int)sizeof(ZOL_OPS_RSPDATA) * 0;
}
