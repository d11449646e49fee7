// Load entry: the sparse-element structures, the message block, the
// routine table.
#include "numlink_int.h"

ZOL_MSG_BLOCK _ZOL_numlink_msg_block = nullptr;

namespace {

#define NUMLINK_TYPE(t) reinterpret_cast<void *>(static_cast<intptr_t>(t))
// {ROW, COL: 64-bit integers; VAL of the given type}, read in place as
// {int64 @0, int64 @8, value @16}.
#define NUMLINK_SP_ELEM_TAGS(val_type)                                                                     \
    {                                                                                                      \
        {"ROW", nullptr, NUMLINK_TYPE(ZOL_TYP_LONG64), 0}, {"COL", nullptr, NUMLINK_TYPE(ZOL_TYP_LONG64), 0}, \
            {"VAL", nullptr, NUMLINK_TYPE(val_type), 0}, { nullptr, nullptr, nullptr, 0 }                  \
    }

ZOL_STRUCT_TAG_DEF IMSL_F_SP_ELEM_tags[] = NUMLINK_SP_ELEM_TAGS(ZOL_TYP_FLOAT);
ZOL_STRUCT_TAG_DEF IMSL_D_SP_ELEM_tags[] = NUMLINK_SP_ELEM_TAGS(ZOL_TYP_DOUBLE);
ZOL_STRUCT_TAG_DEF IMSL_C_SP_ELEM_tags[] = NUMLINK_SP_ELEM_TAGS(ZOL_TYP_COMPLEX);
ZOL_STRUCT_TAG_DEF IMSL_Z_SP_ELEM_tags[] = NUMLINK_SP_ELEM_TAGS(ZOL_TYP_DCOMPLEX);

}  // namespace

extern "C" {

ZOL_MSG_BLOCK _ZOL_numlink_msg_init(void) { return ZOL_MessageDefineBlock("ZOL_MBLK_IMSL", 3, msg_arr); }

int _ZOL_numlink_rtn_init(void) { return ZOL_SysRtnAdd(procedure_addr, 0, 149) ? 1 : 0; }

int ZOL_Load(void) {
    // A structure already defined with other tags raises here and fails the load.
    ZOL_MakeStruct("IMSL_F_SP_ELEM", IMSL_F_SP_ELEM_tags);
    ZOL_MakeStruct("IMSL_D_SP_ELEM", IMSL_D_SP_ELEM_tags);
    ZOL_MakeStruct("IMSL_C_SP_ELEM", IMSL_C_SP_ELEM_tags);
    ZOL_MakeStruct("IMSL_Z_SP_ELEM", IMSL_Z_SP_ELEM_tags);
    _ZOL_numlink_msg_block = _ZOL_numlink_msg_init();
    if (!_ZOL_numlink_msg_block) return 0;
    return _ZOL_numlink_rtn_init();
}

}  // extern "C"
