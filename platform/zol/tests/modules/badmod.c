/* A test module whose load entry raises an error after registering. */
#include <zol/zol.h>

#define EXPORT __attribute__((visibility("default")))

static ZOL_VPTR bad_fn(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argc;
    (void)argv;
    (void)argk;
    return ZOL_GettmpInt(0);
}

static ZOL_SYSFUN_DEF2 functions[] = {
    {(ZOL_SYSRTN_GENERIC)bad_fn, "BAD_FN", 0, 0, 0, NULL},
};

EXPORT int ZOL_Load(void) {
    ZOL_SysRtnAdd(functions, 1, 1);
    ZOL_Message(-3, ZOL_MSG_LONGJMP, "BADMOD initialization failed");
    return 1;
}
