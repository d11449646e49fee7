/* A plain C client exchanging values with a server process: a double's exact
 * bits, a quoted text and a 2-D array, through the C interface alone. */
#include <string.h>

#include "bridgecore/bml.h"

/* Creates a server process, then sends a double, a string and an array to it and reads each back
   for comparison. rc keeps the number of the first failing step and guards the later ones, so got
   is never read after a failure, and the process is destroyed on every path after its creation. */
int bml_c_ops_exchange_run(void) {
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("C_OPS_CLIENT", NULL);
    ZOL_VARIABLE v, s, a;
    ZOL_ARRAY arr;
    ZOL_VPTR got;
    /* Sign bit plus lowest bit: the negative subnormal nearest zero, which rounding through
       decimal text or flushing to zero would change. */
    unsigned long long bits = 0x8000000000000001ull, back = 0;
    const char* text = "it's \"x\"";
    /* The lowest int is written as a subtraction because 2147483648 does not fit an int constant. */
    int data[6] = {-2147483647 - 1, -1, 0, 1, 2147483647, 42};
    int i, rc = 0;
    if (c <= 0) return 1;
    if (ZOL_BML_BeginTransaction(c) != 0) rc = 2;
    memset(&v, 0, sizeof v);
    v.type = ZOL_TYP_DOUBLE;
    memcpy(&v.value.d, &bits, sizeof bits);
    if (!rc && ZOL_BML_SetZOLVariable(c, "CD", &v) != 0) rc = 3;
    got = rc ? NULL : ZOL_BML_GetZOLVariable(c, "CD");
    if (!rc && (!got || got->type != ZOL_TYP_DOUBLE)) rc = 4;
    if (!rc) memcpy(&back, &got->value.d, sizeof back);
    if (!rc && back != bits) rc = 5;
    memset(&s, 0, sizeof s);
    s.type = ZOL_TYP_STRING;
    s.value.str.s = (char*)text;
    s.value.str.slen = (ZOL_STRING_SLEN_T)strlen(text);
    if (!rc && ZOL_BML_SetZOLVariable(c, "CS", &s) != 0) rc = 6;
    got = rc ? NULL : ZOL_BML_GetZOLVariable(c, "CS");
    if (!rc && (!got || got->value.str.slen != s.value.str.slen ||
                memcmp(got->value.str.s, text, strlen(text)) != 0))
        rc = 7;
    memset(&arr, 0, sizeof arr);
    arr.n_dim = 2;
    for (i = 0; i < 8; ++i) arr.dim[i] = 1;
    arr.dim[0] = 3;
    arr.dim[1] = 2;
    arr.n_elts = 6;
    arr.elt_len = 4;
    /* The sizes must agree: 3 by 2 gives 6 elements, and 6 times 4 bytes gives 24, the size of
       data. */
    arr.arr_len = 24;
    arr.data = (UCHAR*)data;
    memset(&a, 0, sizeof a);
    a.type = ZOL_TYP_LONG;
    a.flags = ZOL_V_ARR;
    a.value.arr = &arr;
    if (!rc && ZOL_BML_SetZOLVariable(c, "CA", &a) != 0) rc = 8;
    got = rc ? NULL : ZOL_BML_GetZOLVariable(c, "CA");
    if (!rc &&
        (!got || !(got->flags & ZOL_V_ARR) || got->value.arr->n_dim != 2 || got->value.arr->dim[0] != 3 ||
         got->value.arr->dim[1] != 2 || memcmp(got->value.arr->data, data, sizeof data) != 0))
        rc = 9;
    ZOL_BML_EndTransaction(c);
    ZOL_BML_DestroyZOLProcess(c);
    return rc;
}
