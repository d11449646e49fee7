/* A plain C client exchanging values: a double's exact bits, a quoted text
 * and a tracked block, through the C interface alone. */
#include <string.h>

#include "bridgecore/bml.h"

/* Sends values to the session and reads them back by name, comparing them byte for byte. The first
   failure sets rc, which then skips the later exchanges, while the transaction end and wrapper
   release still run; only a failed registration returns early. */
int bml_c_exchange_run(void) {
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(NULL, BML_CONTROL_INPROC, NULL);
    ZOL_VARIABLE v, s;
    ZOL_VPTR got;
    /* Only the sign bit is set, which is negative zero. It compares equal to 0.0 as a double, so
       the check compares bits to notice a lost sign. */
    unsigned long long bits = 0x8000000000000000ull, back = 0;
    const char* text = "it's";
    int rc = 0;
    if (c <= 0) return 1;
    if (ZOL_BML_StartZOLInstance(c) != 0) rc = 2;
    if (!rc && ZOL_BML_BeginTransaction(c) != 0) rc = 3;
    memset(&v, 0, sizeof v);
    v.type = ZOL_TYP_DOUBLE;
    memcpy(&v.value.d, &bits, sizeof bits);
    if (!rc && ZOL_BML_SetZOLVariable(c, "CD", &v) != 0) rc = 4;
    got = rc ? NULL : ZOL_BML_GetZOLVariable(c, "CD");
    if (!rc && (!got || got->type != ZOL_TYP_DOUBLE)) rc = 5;
    if (!rc) memcpy(&back, &got->value.d, sizeof back);
    if (!rc && back != bits) rc = 6;
    memset(&s, 0, sizeof s);
    s.type = ZOL_TYP_STRING;
    s.value.str.s = (char*)text;
    s.value.str.slen = 4;
    if (!rc && ZOL_BML_SetZOLVariable(c, "CS", &s) != 0) rc = 7;
    got = rc ? NULL : ZOL_BML_GetZOLVariable(c, "CS");
    if (!rc && (!got || got->value.str.slen != 4 || memcmp(got->value.str.s, text, 4) != 0)) rc = 8;
    if (!rc && !ZOL_BML_AllocateMemory(c, 100)) rc = 9;
    ZOL_BML_EndTransaction(c);
    ZOL_BML_ReleaseWrapper(c);
    return rc;
}
