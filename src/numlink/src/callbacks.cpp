// Calls back into language code: contexts, the jump bracket and the call
// helpers (see callbacks.h).
#include "callbacks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <numlib/numlib.h>

#include "cmast_sup.h"
#include "numlink_int.h"

namespace {

CallContext *g_top = nullptr;

// What one callback call made: freed after the call, also when it jumps.
struct CbFrame {
    const CbRequest *rule;
    CallContext *ctx;
    ZOL_VARIABLE vars[NUMLINK_CB_MAX_ARGS];  // stack scalars and outputs; the first n_vars cleared
    ZOL_VPTR argv[NUMLINK_CB_MAX_ARGS];
    ZOL_VPTR temps[2 * NUMLINK_CB_MAX_ARGS + 2];
    int n_temps;
    int n_vars;
};

void keep_temp(CbFrame &f, ZOL_VPTR t) {
    if (t && (t->flags & ZOL_V_TEMP) && f.n_temps < static_cast<int>(sizeof f.temps / sizeof f.temps[0]))
        f.temps[f.n_temps++] = t;
}

// Frees temporaries and releases stack variables holding dynamic data (an
// output, or a scalar argument the routine made an array or a string).
// Calls nothing that raises, so a pending error stays intact.
void release(CbFrame &f) {
    for (int k = 0; k < f.n_temps; ++k) ZOL_Deltmp(f.temps[k]);
    f.n_temps = 0;
    for (int k = 0; k < f.n_vars; ++k)
        if (f.vars[k].flags & ZOL_V_DYNAMIC) ZOL_Delvar(&f.vars[k]);
}

[[noreturn]] void wrong_count() {
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_WRGNUMELEM, ZOL_MSG_LONGJMP);
    __builtin_unreachable();
}

// Every real a callback hands the library must be a finite value of the
// call's precision: NaN, an infinity or (single precision) a value past the
// float range ends the call as a terminal MATH_NAN_NOT_ALLOWED, thrown
// through the callback's bracket so the library stops and nothing is stored.
// A context with library_judges set leaves them to the library.
[[noreturn]] void refuse_value(double x, int64_t element, bool dbl) {
    char what[64], text[200];
    if (std::isnan(x))
        std::snprintf(what, sizeof what, "NaN");
    else if (std::isinf(x))
        std::snprintf(what, sizeof what, "%sInfinity", x < 0 ? "-" : "");
    else
        std::snprintf(what, sizeof what, "%.4g, past the single-precision range", x);
    if (element >= 0)
        std::snprintf(text, sizeof text, "The user-supplied routine returned %s in element %lld; every value must be %s.",
                      what, static_cast<long long>(element), dbl ? "finite" : "a finite single-precision value");
    else
        std::snprintf(text, sizeof text, "The user-supplied routine returned %s; every value must be %s.", what,
                      dbl ? "finite" : "a finite single-precision value");
    numlink_throw_library_error(NUMLIB_TERMINAL, NUMLIB_MATH_NAN_NOT_ALLOWED, 0, text);
}

// Which values a stored result may not hold, from its call and routine.
struct ValueRule {
    bool dbl;       // double precision
    bool judged;    // the library takes values that are not finite itself
    bool minimised; // a minimiser's value: -Infinity is refused even when judged

    // Past the float range: a value that narrows to an infinity (one that
    // rounds to the largest float is kept).
    bool unfit(double x) const {
        if (minimised && x == -HUGE_VAL) return true;
        return !judged && (!std::isfinite(x) || (!dbl && std::isinf(static_cast<float>(x))));
    }
    void check(double x, int64_t element = -1) const {
        if (unfit(x)) refuse_value(x, element, dbl);
    }
    // Elements of a language array (possibly unaligned), of its own type.
    void check_data(const char *data, int64_t n, bool is_double) const {
        for (int64_t k = 0; k < n; ++k) {
            double x;
            if (is_double) {
                std::memcpy(&x, data + k * sizeof(double), sizeof x);
            } else {
                float y;
                std::memcpy(&y, data + k * sizeof(float), sizeof y);
                x = y;
            }
            check(x, n > 1 ? k : -1);
        }
    }
};

void store_result(CbFrame &f, const CbResult &o, ZOL_VPTR v) {
    const bool dbl = f.rule->dbl;
    const bool main_routine = f.rule->which == NUMLINK_ID_MAIN;
    const ValueRule rule{dbl, f.ctx->library_judges || (f.ctx->library_judges_main && main_routine),
                         f.ctx->minimum_of_main && main_routine};
    switch (o.kind) {
    case CbOut::Real:
        // A plain double scalar is read in place; the rest as the core converts.
        if (v && v->type == ZOL_TYP_DOUBLE && !(v->flags & ZOL_V_NOT_SCALAR))
            *static_cast<double *>(o.dest) = v->value.d;
        else
            *static_cast<double *>(o.dest) = ZOL_DoubleScalar(v);
        rule.check(*static_cast<double *>(o.dest));
        return;
    case CbOut::Int:
        *static_cast<int64_t *>(o.dest) = static_cast<int64_t>(ZOL_MEMINTScalar(v));
        return;
    case CbOut::Complex:
    case CbOut::Array: {
        const bool cplx = o.kind == CbOut::Complex;
        const int type = cplx ? (dbl ? ZOL_TYP_DCOMPLEX : ZOL_TYP_COMPLEX) : (dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT);
        // In single precision a DOUBLE result is judged before it is narrowed.
        if (!dbl && v && v->type == ZOL_TYP_DOUBLE) {
            ZOL_MEMINT vn = 0;
            char *vd = nullptr;
            ZOL_VarGetData(v, &vn, &vd, 0);
            rule.check_data(vd, vn, true);
        }
        ZOL_VPTR c = ZOL_VarTypeConvert(v, type);
        if (c != v) keep_temp(f, c);
        ZOL_MEMINT n = 0;
        char *data = nullptr;
        ZOL_VarGetData(c, &n, &data, 0);
        if (n != (cplx ? 1 : o.n)) wrong_count();
        if (cplx) {
            double *d = static_cast<double *>(o.dest);
            if (dbl) {
                std::memcpy(d, data, 2 * sizeof(double));
            } else {
                float p[2];
                std::memcpy(p, data, sizeof p);
                d[0] = p[0];
                d[1] = p[1];
            }
            rule.check(d[0]);
            rule.check(d[1]);
        } else if (n > 0) {
            rule.check_data(data, n, dbl);  // before the copy: the library's buffer keeps its values
            std::memcpy(o.dest, data, static_cast<size_t>(n) * (dbl ? sizeof(double) : sizeof(float)));
        }
        return;
    }
    }
}

// The body of one call; may raise (the jump reaches guarded()).
void run(CbFrame &f) {
    const CbRequest &s = *f.rule;
    const int argc = s.n_in + (s.function ? 0 : s.n_out);
    if (s.n_in < 0 || s.n_out < 0 || argc > NUMLINK_CB_MAX_ARGS || (s.function && s.n_out != 1))
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP,
                             "internal error: a bad callback description");
    void *routine = f.ctx->id[s.which >= 0 && s.which < NUMLINK_N_IDS ? s.which : 0];
    if (!routine)
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP,
                             "no user-supplied routine is set");
    std::memset(static_cast<void *>(f.vars), 0, static_cast<size_t>(argc) * sizeof(ZOL_VARIABLE));
    f.n_vars = argc;
    for (int k = 0; k < s.n_in; ++k) {
        const CbArg &a = s.in[k];
        ZOL_ALLTYPES val{};
        int type = 0;
        switch (a.kind) {
        case CbIn::Array: {
            ZOL_MEMINT dim = static_cast<ZOL_MEMINT>(a.n);
            ZOL_VPTR t = ZOL_ImportArray(1, &dim, s.dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT,
                                         static_cast<UCHAR *>(a.data), nullptr, nullptr);
            keep_temp(f, t);
            f.argv[k] = t;
            continue;
        }
        case CbIn::Real:
            type = s.dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT;
            if (s.dbl)
                val.d = a.re;
            else
                val.f = static_cast<float>(a.re);
            break;
        case CbIn::Index:
            type = ZOL_TYP_LONG64;
            val.l64 = a.i;
            break;
        case CbIn::Complex:
            type = s.dbl ? ZOL_TYP_DCOMPLEX : ZOL_TYP_COMPLEX;
            if (s.dbl) {
                val.dcmp.r = a.re;
                val.dcmp.i = a.im;
            } else {
                val.cmp.r = static_cast<float>(a.re);
                val.cmp.i = static_cast<float>(a.im);
            }
            break;
        }
        if (s.temp_args) {
            ZOL_VPTR t = ZOL_Gettmp();
            keep_temp(f, t);
            ZOL_StoreScalar(t, type, &val);
            f.argv[k] = t;
        } else {
            ZOL_VARIABLE &v = f.vars[k];
            v.type = static_cast<UCHAR>(type);
            v.value = val;
            f.argv[k] = &v;
        }
    }
    if (!s.function)
        for (int j = 0; j < s.n_out; ++j) f.argv[s.n_in + j] = &f.vars[s.n_in + j];  // undefined outputs

    ZOL_INTERP_CALL rec;
    std::memset(&rec, 0, sizeof rec);
    rec.is_function = s.function ? 1 : 0;
    rec.argc = static_cast<UCHAR>(argc);
    rec.routine = routine;
    rec.argv = f.argv;
    ZOL_InterpCallFromSysproc(&rec);

    if (s.function) {
        keep_temp(f, rec.result);
        store_result(f, s.out[0], rec.result);
        return;
    }
    for (int j = 0; j < s.n_out; ++j) {
        ZOL_VPTR v = &f.vars[s.n_in + j];
        if (v->type == ZOL_TYP_UNDEF) ZOL_MessageVE_UNDEFVAR(v, ZOL_MSG_LONGJMP);
        store_result(f, s.out[j], v);
    }
}

// Runs the call under the callback's own jump environment; f lives in the
// caller's frame, so nothing here changes between setjmp and longjmp.
__attribute__((noinline)) bool guarded(CbFrame *f) {
    jmp_buf env;
    jmp_buf *prev = ZOL_MessageGJE();
    if (const int v = setjmp(env)) {
        ZOL_MessageSJE(prev);
        release(*f);
        f->ctx->jumped = 1;
        f->ctx->jump_value = v;
        numlib_request_stop();
        return false;
    }
    ZOL_MessageSJE(&env);
    run(*f);
    ZOL_MessageSJE(prev);
    release(*f);
    return true;
}

}  // namespace

void numlink_ctx_init(CallContext &ctx) { std::memset(static_cast<void *>(&ctx), 0, sizeof ctx); }

CallContext *numlink_ctx_current() { return g_top; }

void numlink_ctx_require(const Args &a, const CallContext &ctx, int which, int pos, const char *what) {
    if (!ctx.id[which])
        numlink_refuse(a, pos, what, "names no routine, and no earlier call set one");
}

bool numlink_cb_call(const CbRequest &rule) {
    CallContext *ctx = g_top;
    if (!ctx || ctx->jumped) {
        // After a jump the library call only has to end.
        numlib_request_stop();
        return false;
    }
    CbFrame f;
    f.rule = &rule;
    f.ctx = ctx;
    f.n_temps = 0;
    f.n_vars = 0;
    return guarded(&f);
}

double numlink_cb_real(int which, bool dbl, int n_in, const CbArg *in, bool temp_args) {
    double r = 0;
    const CbResult out{CbOut::Real, 0, &r};
    const CbRequest rule{which, dbl, true, temp_args, n_in, in, 1, &out};
    return numlink_cb_call(rule) ? r : 0.0;
}

void numlink_cb_complex(int which, bool dbl, int n_in, const CbArg *in, double out[2]) {
    double r[2] = {0, 0};
    const CbResult res{CbOut::Complex, 1, r};
    const CbRequest rule{which, dbl, true, false, n_in, in, 1, &res};
    numlink_cb_call(rule);
    out[0] = r[0];
    out[1] = r[1];
}

void numlink_cb_array(int which, bool dbl, int n_in, const CbArg *in, int64_t n, void *out) {
    const CbResult res{CbOut::Array, n, out};
    const CbRequest rule{which, dbl, true, false, n_in, in, 1, &res};
    numlink_cb_call(rule);
}

__attribute__((noinline)) bool numlink_cb_library_call(CallContext &ctx, void (*call)(void *), void *arg,
                                                       void (*release_fn)(void *)) {
    // A procedure's arguments are guarded; a caller that read none through
    // the frame (a test's own procedure) has nothing to guard.
    Args *const args = numlink_args_take_pending();
    if (args && !args->guarded) numlink_internal_error("a call with callbacks whose arguments are not guarded");
    if (args) numlink_args_guard_heap(*args);
    ctx.args = args;
    ctx.saved = ZOL_MessageGJE();
    ctx.jumped = 0;
    ctx.outer = g_top;
    if (const int v = setjmp(ctx.local)) {
        // A jump reached the procedure itself rather than a callback.
        ctx.jumped = 1;
        ctx.jump_value = v;
    } else {
        ZOL_MessageSJE(&ctx.local);
        g_top = &ctx;
        call(arg);
    }
    g_top = ctx.outer;
    ZOL_MessageSJE(ctx.saved);
    if (!ctx.jumped) {
        // The last callback has returned: the arguments get the results, or
        // the call is refused when a callback changed one of them.
        if (ctx.args) {
            if (numlink_args_changed(*ctx.args) >= 0 && release_fn) release_fn(arg);
            numlink_args_settle(*ctx.args);
        }
        return true;
    }
    cmast_pop_fcn_name();
    if (release_fn) release_fn(arg);
    if (ctx.args) numlink_args_settle_after_jump(*ctx.args);  // results stored before the error stay
    if (ctx.saved) longjmp(*ctx.saved, ctx.jump_value ? ctx.jump_value : 1);
    return false;
}

void numlink_set_identifier(const Args &a, int pos, void *&id) {
    if (a.slot[pos].given) id = ZOL_IdentHash(static_cast<const char *>(a.slot[pos].data), 0, 1, 2, 0);
}
