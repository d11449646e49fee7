// The library: conversions, arrays, reductions, mathematics, text,
// structures, files, the environment and time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <ctime>
#include <map>
#include <numeric>
#include <optional>
#include <thread>

#include "convert.hpp"
#include "core.hpp"
#include "format.h"
#include "interp.h"
#include "ops.h"
#include "output.hpp"
#include "structs.hpp"
#include "vartable.hpp"

namespace zol::lang {

namespace {

// ---------------------------------------------------------------- helpers
std::vector<ZOL_MEMINT> dims_from_args(CallCtx& c, size_t from, const char* what) {
    std::vector<ZOL_MEMINT> dims;
    for (size_t i = from; i < c.argc(); ++i) {
        const ZOL_VARIABLE& a = c.arg(i);
        if (!is_defined(a)) raise(kMsgUndefVar, {c.arg_name(i)});
        if (is_array(a)) {
            Val d = converted(Val::borrow(const_cast<ZOL_VPTR>(&a)), ZOL_TYP_LONG64);
            auto* p = static_cast<int64_t*>(data_of(*d));
            for (ZOL_MEMINT k = 0; k < n_elements(*d); ++k) dims.push_back(p[k]);
        } else {
            dims.push_back(to_int64(a));
        }
    }
    if (dims.empty() || dims.size() > ZOL_MAX_ARRAY_DIM)
        raise(kMsgGeneric, {std::string(what) + ": 1 to 8 dimensions are needed."});
    for (ZOL_MEMINT d : dims)
        if (d <= 0) raise(kMsgDims, {what});
    return dims;
}

Val new_array(int type, const std::vector<ZOL_MEMINT>& dims) {
    Val r = Val::temp();
    make_array(*r, type, static_cast<int>(dims.size()), dims.data());
    return r;
}

Val shaped_like(int type, const ZOL_VARIABLE& like) {
    Val r = Val::temp();
    if (is_array(like) && !is_struct(like)) {
        ZOL_ARRAY* a = array_of(like);
        make_array(*r, type, a->n_dim, a->dim);
    } else {
        ZOL_ALLTYPES z{};
        if (type == ZOL_TYP_STRING)
            set_string(*r, "");
        else
            set_scalar(*r, type, z);
    }
    return r;
}

Val owned_arg(CallCtx& c, size_t i) {
    if (!is_defined(c.arg(i))) raise(kMsgUndefVar, {c.arg_name(i)});
    return Val::borrow(c.args[i].get());
}

void store_out(ZOL_VPTR dst, Val v) {
    if (v.owned())
        move_value(*dst, *v);
    else
        copy_value(*dst, *v);
}

// ---------------------------------------------------------------- conversions
Val convert_fn(CallCtx& c, int type) {
    ZOL_VARIABLE& a = c.arg(0);
    if (!is_defined(a)) raise(kMsgUndefVar, {c.arg_name(0)});
    if (c.argc() >= 2) {
        // Offset form: the bytes of the value from the offset, as type.
        int64_t off = arg_int(c.arg(1), "offset");
        std::vector<ZOL_MEMINT> dims;
        if (c.argc() > 2) dims = dims_from_args(c, 2, c.b.name.c_str());
        if (off < 0) raise(kMsgGeneric, {c.b.name + ": negative offset."});
        return Val::own(reinterpret(a, type, off, static_cast<int>(dims.size()), dims.empty() ? nullptr : dims.data()));
    }
    if (type == ZOL_TYP_BYTE && a.type == ZOL_TYP_STRING && is_scalar(a)) {
        std::string_view s = str_view(a.value.str);
        if (s.empty()) return make_byte(0);
        ZOL_MEMINT n = static_cast<ZOL_MEMINT>(s.size());
        Val r = Val::temp();
        std::memcpy(make_array(*r, ZOL_TYP_BYTE, 1, &n), s.data(), s.size());
        return r;
    }
    if (is_struct(a)) raise(kMsgBadType, {"STRUCT in " + c.b.name});
    return std::move(converted(Val::borrow(&a), type)).owned_copy();
}

template <int T>
Val b_conv(CallCtx& c) {
    return convert_fn(c, T);
}

template <int T>
Val b_complex(CallCtx& c) {
    if (c.argc() != 2) return convert_fn(c, T);
    int part = T == ZOL_TYP_COMPLEX ? ZOL_TYP_FLOAT : ZOL_TYP_DOUBLE;
    Val re = converted(owned_arg(c, 0), part);
    Val im = converted(owned_arg(c, 1), part);
    const ZOL_VARIABLE& shape = is_array(*re) ? *re : *im;
    Val r = shaped_like(T, shape);
    ZOL_MEMINT n = n_elements(*r);
    bool ra = is_array(*re), ia = is_array(*im);
    if ((ra && n_elements(*re) < n) || (ia && n_elements(*im) < n)) raise(kMsgGeneric, {c.b.name + ": parts differ in size."});
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        if constexpr (T == ZOL_TYP_COMPLEX) {
            auto* o = static_cast<ZOL_COMPLEX*>(data_of(*r));
            o[i].r = static_cast<float*>(data_of(*re))[ra ? i : 0];
            o[i].i = static_cast<float*>(data_of(*im))[ia ? i : 0];
        } else {
            auto* o = static_cast<ZOL_DCOMPLEX*>(data_of(*r));
            o[i].r = static_cast<double*>(data_of(*re))[ra ? i : 0];
            o[i].i = static_cast<double*>(data_of(*im))[ia ? i : 0];
        }
    }
    return r;
}

Val b_string(CallCtx& c) {
    if (ZOL_VPTR f = c.kw("FORMAT")) {
        std::vector<const ZOL_VARIABLE*> vals;
        for (auto& a : c.args) vals.push_back(a.get());
        return make_string(c_format(arg_string(*f, "FORMAT"), vals));
    }
    if (c.argc() == 1) {
        ZOL_VARIABLE& a = c.arg(0);
        if (!is_defined(a)) raise(kMsgUndefVar, {c.arg_name(0)});
        if (a.type == ZOL_TYP_BYTE && is_array(a)) {
            // Bytes are characters; a zero byte ends the text.
            const char* d = static_cast<const char*>(data_of(a));
            ZOL_MEMINT n = n_elements(a);
            return make_string(std::string(d, strnlen(d, n)));
        }
        if (is_struct(a) || a.type == ZOL_TYP_PTR || a.type == ZOL_TYP_OBJREF) return make_string(format_value(a));
        return std::move(converted(Val::borrow(&a), ZOL_TYP_STRING)).owned_copy();
    }
    std::string s;
    for (auto& a : c.args) s += format_value(*a);
    return make_string(s);
}

// ---------------------------------------------------------------- arrays
template <int T>
Val b_arr(CallCtx& c) {
    return new_array(T, dims_from_args(c, 0, c.b.name.c_str()));
}

template <int T>
Val b_indgen(CallCtx& c) {
    Val r = new_array(T, dims_from_args(c, 0, c.b.name.c_str()));
    ZOL_MEMINT n = n_elements(*r);
    UCHAR* d = static_cast<UCHAR*>(data_of(*r));
    int es = type_size(T);
    if (T == ZOL_TYP_STRING) {
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            int64_t v = i;
            std::string s = format_element(ZOL_TYP_LONG64, &v);
            str_store(reinterpret_cast<ZOL_STRING*>(d)[i], s);
        }
        return r;
    }
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        double v = static_cast<double>(i);
        if (type_is_integer(T)) {
            int64_t iv = i;
            convert_elements(ZOL_TYP_LONG64, &iv, T, d + i * es, 1);
        } else {
            convert_elements(ZOL_TYP_DOUBLE, &v, T, d + i * es, 1);
        }
    }
    return r;
}

Val b_replicate(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (!is_scalar(*v) && !(is_struct(*v) && n_elements(*v) == 1)) raise(kMsgNotScalar, {"REPLICATE"});
    std::vector<ZOL_MEMINT> dims = dims_from_args(c, 1, "REPLICATE");
    Val r = Val::temp();
    ZOL_SREF sdef = is_struct(*v) ? v->value.s.sdef : nullptr;
    int type = sdef ? ZOL_TYP_STRUCT : v->type;
    UCHAR* d = make_array(*r, type, static_cast<int>(dims.size()), dims.data(), sdef);
    ZOL_MEMINT es = sdef ? sdef->length : type_size(type);
    for (ZOL_MEMINT i = 0; i < n_elements(*r); ++i) copy_elements(type, sdef, d + i * es, data_of(*v), 1);
    return r;
}

Val b_reform(CallCtx& c) {
    Val v = owned_arg(c, 0);
    ZOL_MEMINT n = n_elements(*v);
    std::vector<ZOL_MEMINT> dims;
    if (c.argc() > 1) {
        dims = dims_from_args(c, 1, "REFORM");
    } else if (is_array(*v)) {
        ZOL_ARRAY* a = array_of(*v);
        for (int i = 0; i < a->n_dim; ++i)
            if (a->dim[i] != 1) dims.push_back(a->dim[i]);
        if (dims.empty()) dims.push_back(1);
    } else {
        dims.push_back(1);
    }
    ZOL_MEMINT total = 1;
    for (auto d : dims)
        if (__builtin_mul_overflow(total, d, &total)) raise(kMsgGeneric, {"REFORM: the dimensions are too large."});
    if (total != n) raise(kMsgGeneric, {"REFORM: new dimensions must hold " + std::to_string(n) + " elements."});
    ZOL_SREF sdef = is_struct(*v) ? v->value.s.sdef : nullptr;
    int type = sdef ? ZOL_TYP_STRUCT : v->type;
    Val r = Val::temp();
    UCHAR* d = make_array(*r, type, static_cast<int>(dims.size()), dims.data(), sdef);
    copy_elements(type, sdef, d, data_of(*v), n);
    return r;
}

Val b_transpose(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (is_struct(*v)) raise(kMsgBadType, {"STRUCT in TRANSPOSE"});
    ZOL_MEMINT rows = 1, cols = n_elements(*v);
    if (is_array(*v)) {
        ZOL_ARRAY* a = array_of(*v);
        if (a->n_dim > 2) raise(kMsgGeneric, {"TRANSPOSE: at most 2 dimensions."});
        cols = a->dim[0];
        rows = a->n_dim == 2 ? a->dim[1] : 1;
    }
    ZOL_MEMINT dims[2] = {rows, cols};
    Val r = Val::temp();
    UCHAR* d = make_array(*r, v->type, 2, dims);
    ZOL_MEMINT es = type_size(v->type);
    const UCHAR* s = static_cast<const UCHAR*>(data_of(*v));
    for (ZOL_MEMINT j = 0; j < rows; ++j)
        for (ZOL_MEMINT i = 0; i < cols; ++i) copy_elements(v->type, nullptr, d + (i * rows + j) * es, s + (j * cols + i) * es, 1);
    return r;
}

Val b_reverse(CallCtx& c) {
    Val v = owned_arg(c, 0);
    Val r = std::move(Val::borrow(v.get())).owned_copy();
    if (!is_array(*r)) return r;
    ZOL_ARRAY* a = array_of(*r);
    ZOL_MEMINT row = a->dim[0], es = a->elt_len;
    std::vector<UCHAR> tmp(es);
    UCHAR* d = a->data;
    for (ZOL_MEMINT base = 0; base < a->n_elts; base += row)
        for (ZOL_MEMINT i = 0, j = row - 1; i < j; ++i, --j) {
            std::memcpy(tmp.data(), d + (base + i) * es, es);
            std::memcpy(d + (base + i) * es, d + (base + j) * es, es);
            std::memcpy(d + (base + j) * es, tmp.data(), es);
        }
    return r;
}

// Indices into an array of n elements: LONG while every index of such an
// array fits, LONG64 beyond, so none wraps.
Val index_vector(const std::vector<ZOL_MEMINT>& idx, ZOL_MEMINT n) {
    const bool wide = n > INT32_MAX;
    Val r = new_array(wide ? ZOL_TYP_LONG64 : ZOL_TYP_LONG, {static_cast<ZOL_MEMINT>(idx.size())});
    if (wide)
        std::copy(idx.begin(), idx.end(), static_cast<int64_t*>(data_of(*r)));
    else
        std::transform(idx.begin(), idx.end(), static_cast<int32_t*>(data_of(*r)),
                       [](ZOL_MEMINT i) { return static_cast<int32_t>(i); });
    return r;
}

// A count as LONG, or LONG64 when it does not fit.
Val count_value(ZOL_MEMINT n) { return n > INT32_MAX ? make_long64(n) : make_long(static_cast<int32_t>(n)); }

Val b_sort(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (is_struct(*v) || v->type == ZOL_TYP_PTR || v->type == ZOL_TYP_OBJREF) raise(kMsgBadType, {"SORT"});
    ZOL_MEMINT n = n_elements(*v);
    std::vector<ZOL_MEMINT> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    if (v->type == ZOL_TYP_STRING) {
        auto* s = static_cast<const ZOL_STRING*>(data_of(*v));
        std::stable_sort(idx.begin(), idx.end(), [&](ZOL_MEMINT a, ZOL_MEMINT b) { return str_view(s[a]) < str_view(s[b]); });
    } else {
        Val d = converted(Val::borrow(v.get()), type_is_complex(v->type) ? ZOL_TYP_DCOMPLEX : ZOL_TYP_DOUBLE);
        if (type_is_complex(v->type)) {
            auto* p = static_cast<const ZOL_DCOMPLEX*>(data_of(*d));
            std::stable_sort(idx.begin(), idx.end(), [&](ZOL_MEMINT a, ZOL_MEMINT b) {
                return std::hypot(p[a].r, p[a].i) < std::hypot(p[b].r, p[b].i);
            });
        } else if (v->type == ZOL_TYP_LONG64 || v->type == ZOL_TYP_ULONG64) {
            bool uns = v->type == ZOL_TYP_ULONG64;
            auto* p = static_cast<const int64_t*>(data_of(*v));
            std::stable_sort(idx.begin(), idx.end(), [&](ZOL_MEMINT a, ZOL_MEMINT b) {
                return uns ? static_cast<uint64_t>(p[a]) < static_cast<uint64_t>(p[b]) : p[a] < p[b];
            });
        } else {
            auto* p = static_cast<const double*>(data_of(*d));
            // NaNs sort last.
            std::stable_sort(idx.begin(), idx.end(), [&](ZOL_MEMINT a, ZOL_MEMINT b) {
                if (std::isnan(p[a])) return false;
                if (std::isnan(p[b])) return true;
                return p[a] < p[b];
            });
        }
    }
    return index_vector(idx, n);
}

// The positions of the nonzero elements, read in the array's own type.
template <class T>
void nonzero_at(const void* data, ZOL_MEMINT n, std::vector<ZOL_MEMINT>& hits) {
    auto* p = static_cast<const T*>(data);
    for (ZOL_MEMINT i = 0; i < n; ++i)
        if (p[i] != 0) hits.push_back(i);
}

Val b_where(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (is_struct(*v)) raise(kMsgBadType, {"STRUCT in WHERE"});
    ZOL_MEMINT n = n_elements(*v);
    std::vector<ZOL_MEMINT> hits;
    const void* data = data_of(*v);
    switch (v->type) {
        case ZOL_TYP_BYTE: nonzero_at<uint8_t>(data, n, hits); break;
        case ZOL_TYP_INT: nonzero_at<int16_t>(data, n, hits); break;
        case ZOL_TYP_UINT: nonzero_at<uint16_t>(data, n, hits); break;
        case ZOL_TYP_LONG: nonzero_at<int32_t>(data, n, hits); break;
        case ZOL_TYP_ULONG: nonzero_at<uint32_t>(data, n, hits); break;
        case ZOL_TYP_LONG64: nonzero_at<int64_t>(data, n, hits); break;
        case ZOL_TYP_ULONG64: nonzero_at<uint64_t>(data, n, hits); break;
        case ZOL_TYP_FLOAT: nonzero_at<float>(data, n, hits); break;
        case ZOL_TYP_DOUBLE: nonzero_at<double>(data, n, hits); break;
        case ZOL_TYP_STRING:
            for (ZOL_MEMINT i = 0; i < n; ++i)
                if (static_cast<const ZOL_STRING*>(data)[i].slen > 0) hits.push_back(i);
            break;
        default: {
            bool cplx = type_is_complex(v->type);
            Val b = converted(Val::borrow(v.get()), cplx ? ZOL_TYP_DCOMPLEX : ZOL_TYP_DOUBLE);
            for (ZOL_MEMINT i = 0; i < n; ++i) {
                bool t = cplx ? static_cast<const ZOL_DCOMPLEX*>(data_of(*b))[i].r != 0 ||
                                    static_cast<const ZOL_DCOMPLEX*>(data_of(*b))[i].i != 0
                              : static_cast<const double*>(data_of(*b))[i] != 0;
                if (t) hits.push_back(i);
            }
        }
    }
    ZOL_VPTR count = c.argc() > 1 ? c.args[1].get() : c.kw_out("COUNT");
    if (count) store_out(count, count_value(static_cast<ZOL_MEMINT>(hits.size())));
    if (hits.empty()) return make_long(-1);
    return index_vector(hits, n);
}

// ---------------------------------------------------------------- reductions
Val b_total(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (is_struct(*v) || v->type == ZOL_TYP_STRING || v->type == ZOL_TYP_PTR || v->type == ZOL_TYP_OBJREF)
        raise(kMsgBadType, {"TOTAL"});
    ZOL_MEMINT n = n_elements(*v);
    if (type_is_complex(v->type)) {
        Val d = converted(Val::borrow(v.get()), ZOL_TYP_DCOMPLEX);
        auto* p = static_cast<const std::complex<double>*>(data_of(*d));
        std::complex<double> s = 0;
        for (ZOL_MEMINT i = 0; i < n; ++i) s += p[i];
        ZOL_ALLTYPES r{};
        if (v->type == ZOL_TYP_COMPLEX && !c.set("DOUBLE")) {
            r.cmp.r = static_cast<float>(s.real());
            r.cmp.i = static_cast<float>(s.imag());
            return make_scalar(ZOL_TYP_COMPLEX, r);
        }
        r.dcmp.r = s.real();
        r.dcmp.i = s.imag();
        return make_scalar(ZOL_TYP_DCOMPLEX, r);
    }
    double s = 0;
    if (v->type == ZOL_TYP_DOUBLE) {
        // Four running sums keep the adder busy.
        auto* p = static_cast<const double*>(data_of(*v));
        double s4[4] = {0, 0, 0, 0};
        ZOL_MEMINT i = 0;
        for (; i + 4 <= n; i += 4) {
            s4[0] += p[i];
            s4[1] += p[i + 1];
            s4[2] += p[i + 2];
            s4[3] += p[i + 3];
        }
        for (; i < n; ++i) s4[0] += p[i];
        s = (s4[0] + s4[1]) + (s4[2] + s4[3]);
    } else {
        Val d = converted(Val::borrow(v.get()), ZOL_TYP_DOUBLE);
        auto* p = static_cast<const double*>(data_of(*d));
        for (ZOL_MEMINT i = 0; i < n; ++i) s += p[i];
    }
    bool dbl = c.set("DOUBLE") || v->type == ZOL_TYP_DOUBLE || v->type == ZOL_TYP_LONG64 || v->type == ZOL_TYP_ULONG64;
    ZOL_ALLTYPES r{};
    if (dbl) {
        r.d = s;
        return make_scalar(ZOL_TYP_DOUBLE, r);
    }
    r.f = static_cast<float>(s);
    return make_scalar(ZOL_TYP_FLOAT, r);
}

Val minmax(CallCtx& c, bool want_max) {
    Val v = owned_arg(c, 0);
    if (is_struct(*v) || v->type == ZOL_TYP_PTR || v->type == ZOL_TYP_OBJREF || type_is_complex(v->type))
        raise(kMsgBadType, {want_max ? "MAX" : "MIN"});
    ZOL_MEMINT n = n_elements(*v);
    ZOL_MEMINT best = -1;
    if (v->type == ZOL_TYP_STRING) {
        auto* s = static_cast<const ZOL_STRING*>(data_of(*v));
        best = 0;
        for (ZOL_MEMINT i = 1; i < n; ++i)
            if (want_max ? str_view(s[i]) > str_view(s[best]) : str_view(s[i]) < str_view(s[best])) best = i;
    } else if (v->type == ZOL_TYP_LONG64 || v->type == ZOL_TYP_ULONG64) {
        auto* p = static_cast<const int64_t*>(data_of(*v));
        bool uns = v->type == ZOL_TYP_ULONG64;
        best = 0;
        for (ZOL_MEMINT i = 1; i < n; ++i) {
            bool better = uns ? (want_max ? uint64_t(p[i]) > uint64_t(p[best]) : uint64_t(p[i]) < uint64_t(p[best]))
                              : (want_max ? p[i] > p[best] : p[i] < p[best]);
            if (better) best = i;
        }
    } else {
        Val d = converted(Val::borrow(v.get()), ZOL_TYP_DOUBLE);
        auto* p = static_cast<const double*>(data_of(*d));
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            if (std::isnan(p[i])) continue;  // NaNs are skipped
            if (best < 0 || (want_max ? p[i] > p[best] : p[i] < p[best])) best = i;
        }
        if (best < 0) best = 0;
    }
    if (c.argc() > 1) store_out(c.args[1].get(), make_long64(best));
    return element_copy(*v, best);
}
Val b_min(CallCtx& c) { return minmax(c, false); }
Val b_max(CallCtx& c) { return minmax(c, true); }

Val b_mean(CallCtx& c) {
    Val v = owned_arg(c, 0);
    ZOL_MEMINT n = n_elements(*v);
    Val t = b_total(c);
    double s = to_double(*t);
    ZOL_ALLTYPES r{};
    if (v->type == ZOL_TYP_DOUBLE || c.set("DOUBLE")) {
        r.d = s / static_cast<double>(n);
        return make_scalar(ZOL_TYP_DOUBLE, r);
    }
    r.f = static_cast<float>(s / static_cast<double>(n));
    return make_scalar(ZOL_TYP_FLOAT, r);
}

// ---------------------------------------------------------------- mathematics
template <double (*F)(double)>
Val b_math(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (is_struct(*v) || v->type == ZOL_TYP_STRING || v->type == ZOL_TYP_PTR || v->type == ZOL_TYP_OBJREF ||
        type_is_complex(v->type))
        raise(kMsgBadType, {std::string(type_name(v->type)) + " in " + c.b.name});
    int out = v->type == ZOL_TYP_DOUBLE || v->type == ZOL_TYP_LONG64 || v->type == ZOL_TYP_ULONG64 ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT;
    Val d = std::move(converted(Val::borrow(v.get()), ZOL_TYP_DOUBLE)).owned_copy();
    auto* p = static_cast<double*>(data_of(*d));
    for (ZOL_MEMINT i = 0; i < n_elements(*d); ++i) p[i] = F(p[i]);
    return converted(std::move(d), out);
}

double d_sqrt(double x) { return std::sqrt(x); }
double d_exp(double x) { return std::exp(x); }
double d_log(double x) { return std::log(x); }
double d_log10(double x) { return std::log10(x); }
double d_sin(double x) { return std::sin(x); }
double d_cos(double x) { return std::cos(x); }
double d_tan(double x) { return std::tan(x); }
double d_asin(double x) { return std::asin(x); }
double d_acos(double x) { return std::acos(x); }
double d_atan(double x) { return std::atan(x); }
double d_sinh(double x) { return std::sinh(x); }
double d_cosh(double x) { return std::cosh(x); }
double d_tanh(double x) { return std::tanh(x); }

Val b_atan(CallCtx& c) {
    if (c.argc() == 1) return b_math<d_atan>(c);
    Val y = converted(owned_arg(c, 0), ZOL_TYP_DOUBLE);
    Val x = converted(owned_arg(c, 1), ZOL_TYP_DOUBLE);
    Val r = binary_op(Op::Add, *y, *x);  // shape and type of the result
    auto* py = static_cast<const double*>(data_of(*y));
    auto* px = static_cast<const double*>(data_of(*x));
    auto* o = static_cast<double*>(data_of(*r));
    bool ya = is_array(*y), xa = is_array(*x);
    for (ZOL_MEMINT i = 0; i < n_elements(*r); ++i) o[i] = std::atan2(py[ya ? i : 0], px[xa ? i : 0]);
    return r;
}

Val b_abs(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (type_is_complex(v->type)) {
        Val d = converted(Val::borrow(v.get()), ZOL_TYP_DCOMPLEX);
        Val r = shaped_like(ZOL_TYP_DOUBLE, *v);
        auto* p = static_cast<const ZOL_DCOMPLEX*>(data_of(*d));
        auto* o = static_cast<double*>(data_of(*r));
        for (ZOL_MEMINT i = 0; i < n_elements(*r); ++i) o[i] = std::hypot(p[i].r, p[i].i);
        return converted(std::move(r), v->type == ZOL_TYP_COMPLEX ? ZOL_TYP_FLOAT : ZOL_TYP_DOUBLE);
    }
    if (v->type == ZOL_TYP_STRING || is_struct(*v)) raise(kMsgBadType, {"ABS"});
    Val zero = make_byte(0);
    Val neg = binary_op(Op::Lt, *v, *zero);
    Val r = std::move(Val::borrow(v.get())).owned_copy();
    Val m = unary_op(Op::Neg, *r);
    ZOL_MEMINT es = type_size(r->type);
    auto* flags = static_cast<const uint8_t*>(data_of(*neg));
    for (ZOL_MEMINT i = 0; i < n_elements(*r); ++i)
        if (flags[i]) std::memcpy(static_cast<UCHAR*>(data_of(*r)) + i * es, static_cast<UCHAR*>(data_of(*m)) + i * es, es);
    return r;
}

template <double (*F)(double)>
Val b_round_fn(CallCtx& c) {
    Val v = owned_arg(c, 0);
    if (type_is_integer(v->type)) return std::move(Val::borrow(v.get())).owned_copy();
    Val d = std::move(converted(Val::borrow(v.get()), ZOL_TYP_DOUBLE)).owned_copy();
    auto* p = static_cast<double*>(data_of(*d));
    for (ZOL_MEMINT i = 0; i < n_elements(*d); ++i) p[i] = F(p[i]);
    return converted(std::move(d), c.set("L64") ? ZOL_TYP_LONG64 : ZOL_TYP_LONG);
}
double d_floor(double x) { return std::floor(x); }
double d_ceil(double x) { return std::ceil(x); }
double d_round(double x) { return std::round(x); }

// ---------------------------------------------------------------- text
template <class F>
Val map_strings(CallCtx& c, size_t i, int out_type, F fn) {
    Val v = owned_arg(c, i);
    Val s = converted(Val::borrow(v.get()), ZOL_TYP_STRING);
    Val r = shaped_like(out_type, *s);
    auto* in = static_cast<const ZOL_STRING*>(data_of(*s));
    for (ZOL_MEMINT k = 0; k < n_elements(*s); ++k) fn(std::string(str_view(in[k])), static_cast<UCHAR*>(data_of(*r)), k);
    return r;
}

Val b_strlen(CallCtx& c) {
    return map_strings(c, 0, ZOL_TYP_LONG, [](const std::string& s, UCHAR* o, ZOL_MEMINT k) {
        reinterpret_cast<int32_t*>(o)[k] = static_cast<int32_t>(s.size());
    });
}
Val b_strupcase(CallCtx& c) {
    return map_strings(c, 0, ZOL_TYP_STRING, [](std::string s, UCHAR* o, ZOL_MEMINT k) {
        for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        str_store(reinterpret_cast<ZOL_STRING*>(o)[k], s);
    });
}
Val b_strlowcase(CallCtx& c) {
    return map_strings(c, 0, ZOL_TYP_STRING, [](std::string s, UCHAR* o, ZOL_MEMINT k) {
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        str_store(reinterpret_cast<ZOL_STRING*>(o)[k], s);
    });
}
Val b_strtrim(CallCtx& c) {
    int64_t flag = c.argc() > 1 ? arg_int(c.arg(1), "STRTRIM") : 0;
    if (flag < 0 || flag > 2) raise(kMsgGeneric, {"STRTRIM: the flag is 0, 1 or 2."});
    return map_strings(c, 0, ZOL_TYP_STRING, [flag](std::string s, UCHAR* o, ZOL_MEMINT k) {
        const char* ws = " \t";
        if (flag == 1 || flag == 2) {
            size_t p = s.find_first_not_of(ws);
            s = p == std::string::npos ? "" : s.substr(p);
        }
        if (flag == 0 || flag == 2) {
            size_t p = s.find_last_not_of(ws);
            s = p == std::string::npos ? "" : s.substr(0, p + 1);
        }
        str_store(reinterpret_cast<ZOL_STRING*>(o)[k], s);
    });
}
Val b_strmid(CallCtx& c) {
    int64_t first = arg_int(c.arg(1), "STRMID");
    int64_t len = c.argc() > 2 ? arg_int(c.arg(2), "STRMID") : -1;
    return map_strings(c, 0, ZOL_TYP_STRING, [first, len](const std::string& s, UCHAR* o, ZOL_MEMINT k) {
        std::string r;
        int64_t f = std::max<int64_t>(first, 0);
        if (f < static_cast<int64_t>(s.size()) && (len != 0)) r = len < 0 ? s.substr(f) : s.substr(f, len);
        str_store(reinterpret_cast<ZOL_STRING*>(o)[k], r);
    });
}
Val b_strpos(CallCtx& c) {
    std::string sub = arg_string(c.arg(1), "STRPOS");
    int64_t start = c.argc() > 2 ? arg_int(c.arg(2), "STRPOS") : 0;
    bool rev = c.set("REVERSE_SEARCH");
    return map_strings(c, 0, ZOL_TYP_LONG, [&](const std::string& s, UCHAR* o, ZOL_MEMINT k) {
        size_t p = rev ? s.rfind(sub) : s.find(sub, static_cast<size_t>(std::max<int64_t>(start, 0)));
        reinterpret_cast<int32_t*>(o)[k] = p == std::string::npos ? -1 : static_cast<int32_t>(p);
    });
}
Val string_array(const std::vector<std::string>& items) {
    if (items.empty()) return make_string("");
    Val r = new_array(ZOL_TYP_STRING, {static_cast<ZOL_MEMINT>(items.size())});
    auto* s = static_cast<ZOL_STRING*>(data_of(*r));
    for (size_t i = 0; i < items.size(); ++i) str_store(s[i], items[i]);
    return r;
}
Val b_strsplit(CallCtx& c) {
    std::string s = arg_string(c.arg(0), "STRSPLIT");
    std::string delims = c.argc() > 1 ? arg_string(c.arg(1), "STRSPLIT") : " \t";
    bool keep_empty = c.set("PRESERVE_NULL");
    std::vector<std::string> parts;
    std::vector<int32_t> pos;
    size_t i = 0, start = 0;
    for (; i <= s.size(); ++i) {
        if (i == s.size() || delims.find(s[i]) != std::string::npos) {
            if (i > start || keep_empty) {
                parts.push_back(s.substr(start, i - start));
                pos.push_back(static_cast<int32_t>(start));
            }
            start = i + 1;
        }
    }
    if (ZOL_VPTR cnt = c.kw_out("COUNT")) store_out(cnt, make_long(static_cast<int32_t>(parts.size())));
    if (c.set("EXTRACT")) return string_array(parts);
    if (pos.empty()) return make_long(0);
    Val r = new_array(ZOL_TYP_LONG, {static_cast<ZOL_MEMINT>(pos.size())});
    std::copy(pos.begin(), pos.end(), static_cast<int32_t*>(data_of(*r)));
    return r;
}
Val b_strjoin(CallCtx& c) {
    Val v = converted(owned_arg(c, 0), ZOL_TYP_STRING);
    std::string d = c.argc() > 1 ? arg_string(c.arg(1), "STRJOIN") : "";
    auto* s = static_cast<const ZOL_STRING*>(data_of(*v));
    std::string out;
    for (ZOL_MEMINT i = 0; i < n_elements(*v); ++i) out += (i ? d : "") + std::string(str_view(s[i]));
    return make_string(out);
}
Val b_strcmp(CallCtx& c) {
    std::string b = arg_string(c.arg(1), "STRCMP");
    int64_t n = c.argc() > 2 ? arg_int(c.arg(2), "STRCMP") : -1;
    bool fold = c.set("FOLD_CASE");
    auto norm = [&](std::string s) {
        if (n >= 0 && static_cast<int64_t>(s.size()) > n) s = s.substr(0, n);
        if (fold)
            for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    std::string nb = norm(b);
    return map_strings(c, 0, ZOL_TYP_BYTE, [&](const std::string& s, UCHAR* o, ZOL_MEMINT k) { o[k] = norm(s) == nb; });
}

// ---------------------------------------------------------------- structures
Val b_create_struct(CallCtx& c) {
    if (c.argc() % 2) raise(kMsgGeneric, {"CREATE_STRUCT: tag names and values come in pairs."});
    std::vector<TagSpec> tags;
    for (size_t i = 0; i < c.argc(); i += 2) {
        TagSpec t;
        t.name = upper_str(arg_string(c.arg(i), "CREATE_STRUCT tag name"));
        const ZOL_VARIABLE& v = c.arg(i + 1);
        if (!is_defined(v)) raise(kMsgUndefVar, {t.name});
        t.type = is_struct(v) ? ZOL_TYP_STRUCT : v.type;
        if (is_struct(v)) t.sdef = v.value.s.sdef;
        if (is_array(v)) {
            ZOL_ARRAY* a = array_of(v);
            if (!(is_struct(v) && a->n_dim == 1 && a->dim[0] == 1)) t.dims.assign(a->dim, a->dim + a->n_dim);
        }
        tags.push_back(t);
    }
    std::string name;
    if (ZOL_VPTR n = c.kw("NAME")) name = arg_string(*n, "NAME");
    ZOL_SREF sdef = name.empty() ? anon_struct(tags) : define_struct(name, tags);
    Val r = Val::temp();
    ZOL_MEMINT one = 1;
    UCHAR* d = make_array(*r, ZOL_TYP_STRUCT, 1, &one, sdef);
    for (size_t i = 0; i < tags.size(); ++i) {
        const ZOL_TAG_DEF& t = sdef->tags[i];
        copy_elements(t.type, t.sdef, d + t.offset, data_of(c.arg(2 * i + 1)), t.n_elts);
    }
    return r;
}
Val b_tag_names(CallCtx& c) {
    const ZOL_VARIABLE& v = c.arg(0);
    if (!is_struct(v)) raise(kMsgGeneric, {"TAG_NAMES: a structure is required."});
    ZOL_SREF sd = v.value.s.sdef;
    if (c.set("STRUCTURE_NAME")) return make_string(sd->id ? sd->id->name : "");
    std::vector<std::string> names;
    for (int i = 0; i < sd->ntags; ++i) names.push_back(sd->tags[i].id->name);
    return string_array(names);
}
Val b_n_tags(CallCtx& c) {
    const ZOL_VARIABLE& v = c.arg(0);
    if (!is_struct(v)) return make_long(0);
    if (c.set("LENGTH")) return make_long(static_cast<int32_t>(v.value.s.sdef->length));
    return make_long(v.value.s.sdef->ntags);
}

// ---------------------------------------------------------------- shape
Val b_size(CallCtx& c) {
    const ZOL_VARIABLE& v = c.arg(0);
    int type = is_defined(v) ? (is_struct(v) ? ZOL_TYP_STRUCT : v.type) : 0;
    std::vector<int64_t> dims;
    if (is_defined(v) && is_array(v)) {
        ZOL_ARRAY* a = array_of(v);
        dims.assign(a->dim, a->dim + a->n_dim);
        if (is_struct(v) && a->n_dim == 1 && a->dim[0] == 1) dims.clear();
    }
    int64_t n = is_defined(v) ? n_elements(v) : 0;
    if (c.set("TYPE")) return make_long(type);
    if (c.set("N_ELEMENTS")) return n > INT32_MAX ? make_long64(n) : make_long(static_cast<int32_t>(n));
    if (c.set("N_DIMENSIONS")) return make_long(static_cast<int32_t>(dims.size()));
    if (c.set("DIMENSIONS")) {
        if (dims.empty()) return make_long(0);
        Val r = new_array(ZOL_TYP_LONG64, {static_cast<ZOL_MEMINT>(dims.size())});
        std::copy(dims.begin(), dims.end(), static_cast<int64_t*>(data_of(*r)));
        return r;
    }
    std::vector<int64_t> out = {static_cast<int64_t>(dims.size())};
    out.insert(out.end(), dims.begin(), dims.end());
    out.push_back(type);
    out.push_back(n);
    bool wide = n > INT32_MAX;
    Val r = new_array(wide ? ZOL_TYP_LONG64 : ZOL_TYP_LONG, {static_cast<ZOL_MEMINT>(out.size())});
    for (size_t i = 0; i < out.size(); ++i) {
        if (wide)
            static_cast<int64_t*>(data_of(*r))[i] = out[i];
        else
            static_cast<int32_t*>(data_of(*r))[i] = static_cast<int32_t>(out[i]);
    }
    return r;
}

// ---------------------------------------------------------------- files
struct Unit {
    FILE* f = nullptr;
    std::string path;
};
std::map<int, Unit>& units() {
    static std::map<int, Unit> u;
    return u;
}

Val open_fn(CallCtx& c, const char* mode) {
    std::string path = arg_string(c.arg(1), "file name");
    int unit;
    if (c.set("GET_LUN")) {
        unit = 100;
        while (units().count(unit)) ++unit;
        if (unit > 128) raise(kMsgGeneric, {"All logical units are in use."});
        store_out(c.args[0].get(), make_long(unit));
    } else {
        unit = static_cast<int>(arg_int(c.arg(0), "unit"));
        if (unit < 1 || unit > 99) raise(kMsgGeneric, {"Unit " + std::to_string(unit) + " is out of range 1 to 99."});
        if (units().count(unit)) raise(kMsgGeneric, {"Unit " + std::to_string(unit) + " is already open."});
    }
    std::string m = mode;
    if (c.set("APPEND")) m = "a";
    std::string full = path;
    if (!full.empty() && full[0] == '~') {
        const char* home = getenv("HOME");
        full = std::string(home ? home : "") + full.substr(1);
    }
    // Created files get mode 0644 (less the umask); descriptors are close-on-exec.
    int flags = O_CLOEXEC | (m == "r" ? O_RDONLY : m == "r+" ? O_RDWR : m == "a" ? (O_WRONLY | O_CREAT | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC));
    int fd = ::open(full.c_str(), flags, 0644);
    if (fd < 0) raise(kMsgFileOpen, {path, std::strerror(errno)});
    FILE* f = ::fdopen(fd, m.c_str());
    if (!f) {
        int e = errno;
        ::close(fd);
        raise(kMsgFileOpen, {path, std::strerror(e)});
    }
    units()[unit] = {f, full};
    return Val();
}
Val b_openr(CallCtx& c) { return open_fn(c, "r"); }
Val b_openw(CallCtx& c) { return open_fn(c, "w"); }
Val b_openu(CallCtx& c) { return open_fn(c, "r+"); }

Unit& unit_of(const ZOL_VARIABLE& v) {
    int u = static_cast<int>(arg_int(v, "unit"));
    auto it = units().find(u);
    if (it == units().end()) raise(kMsgGeneric, {"File unit is not open: " + std::to_string(u) + "."});
    return it->second;
}

Val b_printf(CallCtx& c) {
    Unit& u = unit_of(c.arg(0));
    std::string line;
    if (ZOL_VPTR f = c.kw("FORMAT")) {
        std::vector<const ZOL_VARIABLE*> vals;
        for (size_t i = 1; i < c.argc(); ++i) vals.push_back(c.args[i].get());
        line = c_format(arg_string(*f, "FORMAT"), vals);
    } else {
        for (size_t i = 1; i < c.argc(); ++i) line += format_value(c.arg(i));
    }
    line += "\n";
    if (std::fwrite(line.data(), 1, line.size(), u.f) != line.size()) raise(kMsgFile, {u.path, std::strerror(errno)});
    return Val();
}

// The next byte of a unit, EOF at its end. A wait for data that Ctrl-C
// ended (the read comes back with EINTR) is an interrupt, not the end;
// a failed read is the file's error.
int next_char(Unit& u) {
    int ch = std::fgetc(u.f);
    if (ch != EOF || !std::ferror(u.f)) return ch;
    int err = errno;
    std::clearerr(u.f);
    if (interrupt_requested() || err == EINTR) {
        clear_interrupt();
        raise(kMsgInterrupted);
    }
    raise(kMsgFile, {u.path, std::strerror(err)});
}

Val b_readf(CallCtx& c) {
    Unit& u = unit_of(c.arg(0));
    for (size_t i = 1; i < c.argc(); ++i) {
        std::string line;
        bool any = false;
        for (size_t n = 1;; ++n) {
            int ch = next_char(u);
            if (ch == EOF) break;
            any = true;
            if (ch == '\n') break;
            line += static_cast<char>(ch);
            // An endless line (a device that never sends a newline) is polled.
            if (n % 65536 == 0) c.in.poll_slow();
        }
        if (!any) raise(kMsgFile, {u.path, "end of file"});
        ZOL_VPTR dst = c.args[i].get();
        if (!c.named[i]) raise(kMsgNotNamedVar, {"READF"});
        int type = is_defined(*dst) && !is_array(*dst) ? dst->type : ZOL_TYP_STRING;
        Val s = make_string(line);
        store_out(dst, converted(std::move(s), type));
    }
    return Val();
}

Val b_eof(CallCtx& c) {
    Unit& u = unit_of(c.arg(0));
    int ch = next_char(u);
    if (ch == EOF) return make_long(1);
    std::ungetc(ch, u.f);
    return make_long(0);
}

// Closes a unit. The data still buffered is written now: a failure is the
// file's error like any write's (the unit is closed all the same).
std::optional<Error> close_unit(int u) {
    auto it = units().find(u);
    if (it == units().end()) return std::nullopt;
    Unit unit = it->second;
    units().erase(it);
    if (std::fclose(unit.f) == 0) return std::nullopt;
    return format_message(core_block(), kMsgFile, {unit.path, std::strerror(errno)});
}

Val b_close(CallCtx& c) {
    // Every unit asked for is closed; the first failure is reported.
    std::optional<Error> first;
    auto close_one = [&](int u) {
        std::optional<Error> e = close_unit(u);
        if (e && !first) first = std::move(e);
    };
    if (c.set("ALL")) {
        while (!units().empty()) close_one(units().begin()->first);
        // and the units native code opened
        for (Error& e : zol::close_all_units())
            if (!first) first = std::move(e);
    } else {
        for (auto& a : c.args) close_one(static_cast<int>(arg_int(*a, "unit")));
    }
    if (first) raise(std::move(*first));
    return Val();
}

Val b_file_test(CallCtx& c) {
    std::string p = arg_string(c.arg(0), "FILE_TEST");
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return make_long(0);
    if (c.set("DIRECTORY")) return make_long(S_ISDIR(st.st_mode) ? 1 : 0);
    if (c.set("REGULAR")) return make_long(S_ISREG(st.st_mode) ? 1 : 0);
    return make_long(1);
}

Val b_file_delete(CallCtx& c) {
    for (auto& a : c.args) {
        std::string p = arg_string(*a, "FILE_DELETE");
        // A link is removed itself, never what it points at.
        struct stat st;
        int rc = (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
        if (rc != 0 && !c.set("QUIET")) raise(kMsgFile, {p, std::strerror(errno)});
    }
    return Val();
}

Val b_file_mkdir(CallCtx& c) {
    for (auto& a : c.args) {
        std::string p = arg_string(*a, "FILE_MKDIR");
        std::string cur;
        for (size_t i = 0; i <= p.size(); ++i) {
            if (i == p.size() || (p[i] == '/' && i > 0)) {
                cur = p.substr(0, i);
                if (::mkdir(cur.c_str(), 0777) == 0) continue;
                int err = errno;
                struct stat st;
                // Something already there must be a directory (or a link to one).
                if (err == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
                raise(kMsgFile, {cur, std::strerror(err)});
            }
        }
    }
    return Val();
}

Val b_cd(CallCtx& c) {
    char buf[4096];
    if (ZOL_VPTR cur = c.kw_out("CURRENT")) store_out(cur, make_string(getcwd(buf, sizeof buf) ? buf : ""));
    if (c.argc() == 0) return Val();
    std::string dir = arg_string(c.arg(0), "CD");
    if (::chdir(dir.c_str()) != 0) raise(kMsgFile, {dir, std::strerror(errno)});
    if (callbacks().working_dir_change && getcwd(buf, sizeof buf)) {
        ZOL_STRING s{static_cast<ZOL_STRING_SLEN_T>(std::strlen(buf)), 0, buf};
        callbacks().working_dir_change(&s);
    }
    return Val();
}

Val b_getenv(CallCtx& c) {
    const char* v = std::getenv(arg_string(c.arg(0), "GETENV").c_str());
    return make_string(v ? v : "");
}

Val b_setenv(CallCtx& c) {
    std::string s = arg_string(c.arg(0), "SETENV");
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) raise(kMsgGeneric, {"SETENV: expected NAME=value."});
    if (::setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1) != 0) raise(kMsgGeneric, {"SETENV failed."});
    return Val();
}

Val b_systime(CallCtx& c) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (c.set("SECONDS") || (c.argc() > 0 && truth(c.arg(0), "SYSTIME"))) {
        ZOL_ALLTYPES v{};
        v.d = tv.tv_sec + tv.tv_usec / 1e6;
        return make_scalar(ZOL_TYP_DOUBLE, v);
    }
    time_t t = tv.tv_sec;
    struct tm tmv;
    if (c.set("UTC"))
        gmtime_r(&t, &tmv);
    else
        localtime_r(&t, &tmv);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tmv);
    return make_string(buf);
}

Val b_wait(CallCtx& c) {
    double secs = arg_double(c.arg(0), "WAIT");
    if (std::isnan(secs)) raise(kMsgGeneric, {"WAIT: the time is not a number."});
    if (secs > 1e9) secs = 1e9;  // bounded so the clock arithmetic cannot overflow
    auto end = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(std::max(secs, 0.0)));
    for (;;) {
        if (interrupt_requested()) {
            clear_interrupt();
            raise(kMsgInterrupted);
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        std::chrono::steady_clock::duration left = end - now;
        std::chrono::steady_clock::duration slice = std::chrono::milliseconds(2);
        std::this_thread::sleep_for(std::min(left, slice));
    }
    return Val();
}

}  // namespace

std::vector<Error> close_all_units() {
    std::vector<Error> failed;
    while (!units().empty())
        if (std::optional<Error> e = close_unit(units().begin()->first)) failed.push_back(std::move(*e));
    return failed;
}

static const bool registered = [] {
    const std::vector<std::string> none;
    register_builtins({
        {"BYTE", true, 1, 10, {}, b_conv<ZOL_TYP_BYTE>},
        {"FIX", true, 1, 10, {}, b_conv<ZOL_TYP_INT>},
        {"UINT", true, 1, 10, {}, b_conv<ZOL_TYP_UINT>},
        {"LONG", true, 1, 10, {}, b_conv<ZOL_TYP_LONG>},
        {"ULONG", true, 1, 10, {}, b_conv<ZOL_TYP_ULONG>},
        {"LONG64", true, 1, 10, {}, b_conv<ZOL_TYP_LONG64>},
        {"ULONG64", true, 1, 10, {}, b_conv<ZOL_TYP_ULONG64>},
        {"FLOAT", true, 1, 10, {}, b_conv<ZOL_TYP_FLOAT>},
        {"DOUBLE", true, 1, 10, {}, b_conv<ZOL_TYP_DOUBLE>},
        {"COMPLEX", true, 1, 10, {}, b_complex<ZOL_TYP_COMPLEX>},
        {"DCOMPLEX", true, 1, 10, {}, b_complex<ZOL_TYP_DCOMPLEX>},
        {"STRING", true, 1, 1000, {"FORMAT"}, b_string},
        {"BYTARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_BYTE>},
        {"INTARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_INT>},
        {"UINTARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_UINT>},
        {"LONARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_LONG>},
        {"ULONARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_ULONG>},
        {"LON64ARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_LONG64>},
        {"ULON64ARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_ULONG64>},
        {"FLTARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_FLOAT>},
        {"DBLARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_DOUBLE>},
        {"COMPLEXARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_COMPLEX>},
        {"DCOMPLEXARR", true, 1, 8, {"NOZERO"}, b_arr<ZOL_TYP_DCOMPLEX>},
        {"STRARR", true, 1, 8, {}, b_arr<ZOL_TYP_STRING>},
        {"PTRARR", true, 1, 8, {}, b_arr<ZOL_TYP_PTR>},
        {"OBJARR", true, 1, 8, {}, b_arr<ZOL_TYP_OBJREF>},
        {"BINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_BYTE>},
        {"INDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_INT>},
        {"UINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_UINT>},
        {"LINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_LONG>},
        {"ULINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_ULONG>},
        {"L64INDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_LONG64>},
        {"UL64INDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_ULONG64>},
        {"FINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_FLOAT>},
        {"DINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_DOUBLE>},
        {"CINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_COMPLEX>},
        {"DCINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_DCOMPLEX>},
        {"SINDGEN", true, 1, 8, {}, b_indgen<ZOL_TYP_STRING>},
        {"REPLICATE", true, 2, 9, {}, b_replicate},
        {"REFORM", true, 1, 9, {}, b_reform},
        {"TRANSPOSE", true, 1, 1, {}, b_transpose},
        {"REVERSE", true, 1, 1, {}, b_reverse},
        {"SORT", true, 1, 1, {}, b_sort},
        {"WHERE", true, 1, 2, {"COUNT"}, b_where},
        {"TOTAL", true, 1, 1, {"DOUBLE"}, b_total},
        {"MIN", true, 1, 2, {}, b_min},
        {"MAX", true, 1, 2, {}, b_max},
        {"MEAN", true, 1, 1, {"DOUBLE"}, b_mean},
        {"SQRT", true, 1, 1, {}, b_math<d_sqrt>},
        {"EXP", true, 1, 1, {}, b_math<d_exp>},
        {"ALOG", true, 1, 1, {}, b_math<d_log>},
        {"ALOG10", true, 1, 1, {}, b_math<d_log10>},
        {"SIN", true, 1, 1, {}, b_math<d_sin>},
        {"COS", true, 1, 1, {}, b_math<d_cos>},
        {"TAN", true, 1, 1, {}, b_math<d_tan>},
        {"ASIN", true, 1, 1, {}, b_math<d_asin>},
        {"ACOS", true, 1, 1, {}, b_math<d_acos>},
        {"ATAN", true, 1, 2, {}, b_atan},
        {"SINH", true, 1, 1, {}, b_math<d_sinh>},
        {"COSH", true, 1, 1, {}, b_math<d_cosh>},
        {"TANH", true, 1, 1, {}, b_math<d_tanh>},
        {"ABS", true, 1, 1, {}, b_abs},
        {"FLOOR", true, 1, 1, {"L64"}, b_round_fn<d_floor>},
        {"CEIL", true, 1, 1, {"L64"}, b_round_fn<d_ceil>},
        {"ROUND", true, 1, 1, {"L64"}, b_round_fn<d_round>},
        {"STRLEN", true, 1, 1, {}, b_strlen},
        {"STRUPCASE", true, 1, 1, {}, b_strupcase},
        {"STRLOWCASE", true, 1, 1, {}, b_strlowcase},
        {"STRTRIM", true, 1, 2, {}, b_strtrim},
        {"STRMID", true, 2, 3, {}, b_strmid},
        {"STRPOS", true, 2, 3, {"REVERSE_SEARCH"}, b_strpos},
        {"STRSPLIT", true, 1, 2, {"EXTRACT", "COUNT", "PRESERVE_NULL"}, b_strsplit},
        {"STRJOIN", true, 1, 2, {}, b_strjoin},
        {"STRCMP", true, 2, 3, {"FOLD_CASE"}, b_strcmp},
        {"CREATE_STRUCT", true, 0, 1000, {"NAME"}, b_create_struct},
        {"TAG_NAMES", true, 1, 1, {"STRUCTURE_NAME"}, b_tag_names},
        {"N_TAGS", true, 1, 1, {"LENGTH"}, b_n_tags},
        {"SIZE", true, 1, 1, {"TYPE", "N_ELEMENTS", "N_DIMENSIONS", "DIMENSIONS"}, b_size},
        {"OPENR", false, 2, 2, {"GET_LUN"}, b_openr},
        {"OPENW", false, 2, 2, {"GET_LUN", "APPEND"}, b_openw},
        {"OPENU", false, 2, 2, {"GET_LUN", "APPEND"}, b_openu},
        {"PRINTF", false, 1, 1000, {"FORMAT"}, b_printf},
        {"READF", false, 2, 1000, {}, b_readf},
        {"EOF", true, 1, 1, {}, b_eof},
        {"CLOSE", false, 0, 1000, {"ALL", "FORCE", "FILE"}, b_close},
        {"FREE_LUN", false, 0, 1000, {"FORCE"}, b_close},
        {"FILE_TEST", true, 1, 1, {"DIRECTORY", "REGULAR"}, b_file_test},
        {"FILE_DELETE", false, 1, 1000, {"QUIET"}, b_file_delete},
        {"FILE_MKDIR", false, 1, 1000, {}, b_file_mkdir},
        {"CD", false, 0, 1, {"CURRENT"}, b_cd},
        {"GETENV", true, 1, 1, {}, b_getenv},
        {"SETENV", false, 1, 1, {}, b_setenv},
        {"SYSTIME", true, 0, 1, {"SECONDS", "UTC"}, b_systime},
        {"WAIT", false, 1, 1, {}, b_wait},
    });
    return true;
}();

}  // namespace zol::lang
