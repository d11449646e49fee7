/* A second test module with the same global name as testmod. */
#include <zol/zol.h>

#define EXPORT __attribute__((visibility("default")))

int g_state = 0;

static ZOL_VPTR tm2_state(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argk;
    if (argc > 0) g_state = (int)ZOL_MEMINTScalar(argv[0]);
    return ZOL_GettmpLong(g_state);
}

static ZOL_SYSFUN_DEF2 functions[] = {
    {(ZOL_SYSRTN_GENERIC)tm2_state, "TM2_STATE", 0, 1, 0, NULL},
};

EXPORT int ZOL_Load(void) { return ZOL_SysRtnAdd(functions, 1, 1); }
