// The toolkit's calls for a public tag or a private element, and the
// failure messages in either wording.
#include "tagaccess.h"

void say5(int act, const char *text, const char *a, const char *b, const char *c, const char *d)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS5, act, text, a, b, c, d);
}

void say6(int act, const char *text, const char *a, const char *b, const char *c, const char *d, const char *e)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS6, act, text, a, b, c, d, e);
}

void failAt(const Target &t, const FailText &text, const char *a, const char *b)
{
    if (t.priv) {
        const PrivateAddr &p = *t.priv;
        if (!a)
            say4(ZOL_MSG_LONGJMP, text.priv, p.code, p.group, p.element);
        if (b)
            say6(ZOL_MSG_LONGJMP, text.priv, p.code, p.group, p.element, a, b);
        say5(ZOL_MSG_LONGJMP, text.priv, p.code, p.group, p.element, a);
    }
    if (!a)
        say2(ZOL_MSG_LONGJMP, text.pub, t.text);
    if (b)
        say4(ZOL_MSG_LONGJMP, text.pub, t.text, a, b);
    say3(ZOL_MSG_LONGJMP, text.pub, t.text, a);
}

namespace tk {

// Calls the public form with the tag, or the private form with the address.
#define TK_CALL(PUB, PRIV, ...)                                                                                   \
    (t.priv ? PRIV(t.holder, t.priv->code, t.priv->g, t.priv->e, __VA_ARGS__) : PUB(t.holder, t.tag, __VA_ARGS__))

int count(const Target &t, int *n) { return TK_CALL(MC_Get_Value_Count, MC_Get_pValue_Count, n); }

int info(const Target &t, int *vr, int *n) { return TK_CALL(MC_Get_Attribute_Info, MC_Get_pAttribute_Info, vr, n); }

int length(const Target &t, int index, unsigned long *n)
{
    return TK_CALL(MC_Get_Value_Length, MC_Get_pValue_Length, index, n);
}

int text(const Target &t, bool next, int size, char *buf)
{
    return next ? TK_CALL(MC_Get_Next_Value_To_String, MC_Get_Next_pValue_To_String, size, buf)
                : TK_CALL(MC_Get_Value_To_String, MC_Get_pValue_To_String, size, buf);
}

#define TK_NUMBER(T, Name)                                                                                        \
    int number(const Target &t, bool next, T *v)                                                                 \
    {                                                                                                             \
        return next ? TK_CALL(MC_Get_Next_Value_To_##Name, MC_Get_Next_pValue_To_##Name, v)                      \
                    : TK_CALL(MC_Get_Value_To_##Name, MC_Get_pValue_To_##Name, v);                                \
    }
TK_NUMBER(int, Int)
TK_NUMBER(unsigned int, UInt)
TK_NUMBER(long, LongInt)
TK_NUMBER(unsigned long, ULongInt)
TK_NUMBER(float, Float)
TK_NUMBER(double, Double)

int buffer(const Target &t, int size, void *buf, int *n)
{
    return TK_CALL(MC_Get_Value_To_Buffer, MC_Get_pValue_To_Buffer, size, buf, n);
}

int function(const Target &t, void *user, DtkValueReceiver receiver)
{
    return TK_CALL(MC_Get_Value_To_Function, MC_Get_pValue_To_Function, user, receiver);
}

#define TK_APPEND(T, Name)                                                                                        \
    int append(const Target &t, T v) { return TK_CALL(MC_Set_Next_Value_From_##Name, MC_Set_Next_pValue_From_##Name, v); }
TK_APPEND(const char *, String)
TK_APPEND(int, Int)
TK_APPEND(unsigned int, UInt)
TK_APPEND(long, LongInt)
TK_APPEND(unsigned long, ULongInt)
TK_APPEND(float, Float)
TK_APPEND(double, Double)

int supply(const Target &t, void *user, DtkValueSupplier supplier)
{
    return TK_CALL(MC_Set_Value_From_Function, MC_Set_pValue_From_Function, user, supplier);
}

} // namespace tk
