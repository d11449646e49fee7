// Sparse direct solvers: LU factorisation and solution (SP_LUFAC,
// SP_LUSOL) and Cholesky factorisation and solution (SP_PDFAC, SP_PDSOL),
// with the factors handed to the language and back.
#include <csetjmp>
#include <cstring>

#include <numlib/numlib.h>
#include <numlib/sparse.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// Words 4 to 60 of a vector, after an entry's four named parameters.
#define NUMLINK_SP_WORDS_4_TO_60(w)                                                                     \
    (w)[4], (w)[5], (w)[6], (w)[7], (w)[8], (w)[9], (w)[10], NUMLINK_W10(w, 11), NUMLINK_W10(w, 21), \
        NUMLINK_W10(w, 31), NUMLINK_W10(w, 41), NUMLINK_W10(w, 51)

namespace {

typedef void *(*SparseEntry)(int64_t, int64_t, void *, void *, ...);

constexpr uint32_t kCodes = NUMLINK_CODE(4) | NUMLINK_CODE(5) | NUMLINK_CODE(6) | NUMLINK_CODE(9);

int64_t n_plus_1_of_3(const Args &a) { return a.slot[3].i > 0 ? a.slot[3].i + 1 : 0; }
int64_t n_plus_1_of_4(const Args &a) { return a.slot[4].i > 0 ? a.slot[4].i + 1 : 0; }

constexpr ArgCount kN3{1, 3, -1, nullptr};
constexpr ArgCount kN4{1, 4, -1, nullptr};
constexpr ArgCount kNz4{1, 4, -1, nullptr};
constexpr ArgCount kNz5{1, 5, -1, nullptr};
constexpr ArgCount kN3p1{0, -1, -1, n_plus_1_of_3};
constexpr ArgCount kN4p1{0, -1, -1, n_plus_1_of_4};

// Rows of 2080/2081 and 2120/2121 apply only to one branch of 208 and 212.
const ArgRow kRows[] = {
    // SP_LUFAC
    {207, 3, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "n"},
    {207, 4, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "nz"},
    {207, 5, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "transpose"},
    {207, 6, ArgKind::Int, true, Elt::I64, kNone, kCodes, -1, "pivoting strategy"},
    {207, 7, ArgKind::Int, true, Elt::I64, kNone, kCodes, -1, "pivot search"},
    {207, 8, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "refinement"},
    {207, 9, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "drop tolerance"},
    {207, 10, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "stability factor"},
    {207, 11, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "growth factor limit"},
    {207, 12, ArgKind::Int, true, Elt::I64, kNone, kCodes, -1, "elements per block"},
    {207, 13, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "condition number"},
    {207, 14, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "growth factor"},
    {207, 15, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "smallest pivot"},
    {207, 16, ArgKind::Array, false, Elt::I64, kOne, kCodes, -1, "factor element count"},
    {207, 17, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "factor elements"},
    {207, 20, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "hybrid density"},
    {207, 21, ArgKind::Int, false, Elt::I64, kNone, kCodes, 20, "hybrid order"},
    {207, 22, ArgKind::Array, true, Elt::I64, kN3p1, kCodes, -1, "column starts"},
    {207, 23, ArgKind::Array, false, Elt::I64, kNz4, kCodes, 22, "row indices"},
    {207, 24, ArgKind::Array, false, Elt::Work, kNz4, kCodes, 22, "values"},
    // SP_LUSOL
    {208, 4, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "n"},
    {208, 5, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "nz"},
    {208, 2, ArgKind::Array, false, Elt::Work, kN4, kCodes, -1, "right-hand side"},
    {208, 6, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "transpose"},
    {208, 7, ArgKind::Int, true, Elt::I64, kNone, kCodes, -1, "pivoting strategy"},
    {208, 8, ArgKind::Int, true, Elt::I64, kNone, kCodes, -1, "pivot search"},
    {208, 9, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "refinement"},
    {208, 10, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "drop tolerance"},
    {208, 11, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "stability factor"},
    {208, 12, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "growth factor limit"},
    {208, 13, ArgKind::Int, true, Elt::I64, kNone, kCodes, -1, "elements per block"},
    {208, 14, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "condition number"},
    {208, 15, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "growth factor"},
    {208, 16, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "smallest pivot"},
    {208, 17, ArgKind::Array, false, Elt::I64, kOne, kCodes, -1, "factor element count"},
    {208, 18, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "factor elements"},
    {208, 21, ArgKind::Real, true, Elt::Real, kNone, kCodes, -1, "hybrid density"},
    {208, 22, ArgKind::Int, false, Elt::I64, kNone, kCodes, 21, "hybrid order"},
    {208, 26, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "supplied factor"},
    {208, 30, ArgKind::Array, false, Elt::Work, kN4, kCodes, -1, "solution"},
    // SP_LUSOL factoring the matrix
    {2080, 23, ArgKind::Array, true, Elt::I64, kN4p1, kCodes, -1, "column starts"},
    {2080, 24, ArgKind::Array, false, Elt::I64, kNz5, kCodes, 23, "row indices"},
    {2080, 25, ArgKind::Array, false, Elt::Work, kNz5, kCodes, 23, "values"},
    // SP_LUSOL from a supplied factor
    {2081, 28, ArgKind::Array, false, Elt::I64, kN4, kCodes, -1, "row pivots"},
    {2081, 29, ArgKind::Array, false, Elt::I64, kN4, kCodes, -1, "column pivots"},
    // SP_PDFAC
    {211, 3, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "n"},
    {211, 4, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "nz"},
    {211, 5, ArgKind::Array, false, Elt::I64, kOne, kCodes, -1, "factor nonzero count"},
    {211, 12, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "smallest diagonal"},
    {211, 13, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "largest diagonal"},
    {211, 14, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "multifrontal"},
    {211, 19, ArgKind::Array, true, Elt::I64, kN3p1, kCodes, -1, "column starts"},
    {211, 20, ArgKind::Array, false, Elt::I64, kNz4, kCodes, 19, "row indices"},
    {211, 21, ArgKind::Array, false, Elt::Work, kNz4, kCodes, 19, "values"},
    // SP_PDSOL
    {212, 4, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "n"},
    {212, 5, ArgKind::Size, false, Elt::I64, kNone, kCodes, -1, "nz"},
    {212, 2, ArgKind::Array, false, Elt::Work, kN4, kCodes, -1, "right-hand side"},
    {212, 6, ArgKind::Array, true, Elt::I64, kOne, kCodes, -1, "factor nonzero count"},
    {212, 7, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "smallest diagonal"},
    {212, 8, ArgKind::Array, true, Elt::Real, kOne, kCodes, -1, "largest diagonal"},
    {212, 9, ArgKind::Flag, true, Elt::I64, kNone, kCodes, -1, "multifrontal"},
    {212, 13, ArgKind::Int, false, Elt::I64, kNone, kCodes, -1, "supplied factor switch"},
    {212, 20, ArgKind::Array, false, Elt::Work, kN4, kCodes, -1, "solution"},
    // SP_PDSOL factoring the matrix
    {2120, 10, ArgKind::Array, true, Elt::I64, kN4p1, kCodes, -1, "column starts"},
    {2120, 11, ArgKind::Array, false, Elt::I64, kNz5, kCodes, 10, "row indices"},
    {2120, 12, ArgKind::Array, false, Elt::Work, kNz5, kCodes, 10, "values"},
    // SP_PDSOL from a supplied factor: numlib checks the pieces against these lengths
    {2121, 14, ArgKind::Array, false, Elt::I64, kOne, kCodes, -1, "subscripts"},
    {2121, 15, ArgKind::Array, false, Elt::I64, kN4p1, kCodes, -1, "subscript starts"},
    {2121, 16, ArgKind::Array, false, Elt::I64, kN4p1, kCodes, -1, "value starts"},
    {2121, 17, ArgKind::Array, false, Elt::I64, kN4, kCodes, -1, "ordering"},
    {2121, 18, ArgKind::Array, false, Elt::Work, kOne, kCodes, -1, "off-diagonal values"},
    {2121, 19, ArgKind::Array, false, Elt::Work, kN4, kCodes, -1, "diagonal"},
};

// The chosen entry's precision and kind; codes other than 4, 5, 6, 9 call nothing.
void choose(Args &a) {
    const int64_t c = a.type_code;
    a.entry.call = c == ZOL_TYP_FLOAT || c == ZOL_TYP_DOUBLE || c == ZOL_TYP_COMPLEX || c == ZOL_TYP_DCOMPLEX;
    a.entry.dbl = c == ZOL_TYP_DOUBLE || c == ZOL_TYP_DCOMPLEX;
    a.entry.cplx = c == ZOL_TYP_COMPLEX || c == ZOL_TYP_DCOMPLEX;
}

const char *elem_struct_name(int64_t code) {
    switch (code) {
    case ZOL_TYP_FLOAT: return "IMSL_F_SP_ELEM";
    case ZOL_TYP_DOUBLE: return "IMSL_D_SP_ELEM";
    case ZOL_TYP_COMPLEX: return "IMSL_C_SP_ELEM";
    default: return "IMSL_Z_SP_ELEM";
    }
}

int work_type(int64_t code) { return static_cast<int>(code); }

int64_t elements_of(ZOL_VPTR v) {
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return n;
}

// A structure array of the type code's sparse-element structure with at
// least `need` elements: its data address. Undefined and not required: null.
// The elements at `pos`; their values decide the pivots, so a NaN or an
// infinity among the first `need` is refused.
void *sp_elems(Args &a, int pos, int64_t need, bool required, const char *what) {
    void *e = numlink_struct_array(a, pos, elem_struct_name(a.type_code), need, required, what);
    numlink_require_finite_elems(a, pos, e, need, what);
    return e;
}

SparseEntry lu_entry(int64_t code) {
    switch (code) {
    case ZOL_TYP_FLOAT: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_f_lin_sol_gen_coordinate));
    case ZOL_TYP_DOUBLE: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_d_lin_sol_gen_coordinate));
    case ZOL_TYP_COMPLEX: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_c_lin_sol_gen_coordinate));
    case ZOL_TYP_DCOMPLEX: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_z_lin_sol_gen_coordinate));
    default: return nullptr;
    }
}

SparseEntry chol_entry(int64_t code) {
    switch (code) {
    case ZOL_TYP_FLOAT: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_f_lin_sol_posdef_coordinate));
    case ZOL_TYP_DOUBLE: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_d_lin_sol_posdef_coordinate));
    case ZOL_TYP_COMPLEX: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_c_lin_sol_posdef_coordinate));
    case ZOL_TYP_DCOMPLEX: return reinterpret_cast<SparseEntry>(reinterpret_cast<void (*)()>(imsl_z_lin_sol_posdef_coordinate));
    default: return nullptr;
    }
}

void call(SparseEntry e, const CallVector &v) {
    e(v.w[0], v.w[1], reinterpret_cast<void *>(v.w[2]), reinterpret_cast<void *>(v.w[3]), NUMLINK_SP_WORDS_4_TO_60(v.w));
}

// Strategy code of the pivoting argument: 1 row, 2 column, anything else symmetric.
int64_t strategy_code(int64_t v) { return v == 1 ? 0 : v == 2 ? 1 : 2; }

void push_opt(CallVector &v, int64_t code) { v.push(code); }

// ---- the factor copied out ----

// Library blocks of a returned LU factor, freed on every path out.
void free_lu(void *e, int64_t *pr, int64_t *pc) {
    imsl_free_allocated_memory(e);
    imsl_free_allocated_memory(pr);
    imsl_free_allocated_memory(pc);
}

// Copies a returned LU factor into positions pe, pe + 1, pe + 2. The
// temporaries are all made before any moves into its position; a failed
// make frees the library's blocks before the error travels on.
void copy_lu(const Args &a, int pe, void *e_in, int64_t *pr_in, int64_t *pc_in, int64_t nzf, int64_t n) {
    void *volatile e = e_in;
    int64_t *volatile pr = pr_in;
    int64_t *volatile pc = pc_in;
    jmp_buf local;
    jmp_buf *saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        free_lu(e, pr, pc);
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    ZOL_VPTR te = nullptr, tr = nullptr, tc = nullptr;
    if (e) {
        const ZOL_SREF sdef = ZOL_StructDefFind(elem_struct_name(a.type_code));
        char *d = ZOL_MakeTempStructVector(sdef, nzf, &te, 0);
        std::memcpy(d, e, static_cast<std::size_t>(nzf) * static_cast<std::size_t>(sdef->length));
    }
    if (pr) std::memcpy(ZOL_MakeTempVector(ZOL_TYP_LONG64, n, 0, &tr), pr, static_cast<std::size_t>(n) * 8);
    if (pc) std::memcpy(ZOL_MakeTempVector(ZOL_TYP_LONG64, n, 0, &tc), pc, static_cast<std::size_t>(n) * 8);
    ZOL_MessageSJE(saved);
    free_lu(e, pr, pc);
    if (te) ZOL_VarCopy(te, a.argv[pe]);
    if (tr) ZOL_VarCopy(tr, a.argv[pe + 1]);
    if (tc) ZOL_VarCopy(tc, a.argv[pe + 2]);
}

void free_chol(int64_t code, imsl_numeric_factor *num, imsl_symbolic_factor *sym) {
    switch (code) {
    case ZOL_TYP_FLOAT: imsl_f_free_numeric_factor(num); break;
    case ZOL_TYP_DOUBLE: imsl_d_free_numeric_factor(num); break;
    case ZOL_TYP_COMPLEX: imsl_c_free_numeric_factor(num); break;
    default: imsl_z_free_numeric_factor(num); break;
    }
    imsl_free_symbolic_factor(sym);
}

ZOL_VPTR temp_copy(int type, const void *src, int64_t count, int64_t elt) {
    ZOL_VPTR t = nullptr;
    char *d = ZOL_MakeTempVector(type, count > 0 ? count : 1, 0, &t);
    if (count > 0) std::memcpy(d, src, static_cast<std::size_t>(count * elt));
    return t;  // a one-element 0 when there is nothing to copy
}

}  // namespace

extern "C" void MATHSTAT_207(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_LUFAC")) return;
    Args a;
    numlink_args_begin(a, argv, "SP_LUFAC", true);
    choose(a);
    numlink_args_check(a, kRows, 207);
    void *e = nullptr;
    int64_t *pr = nullptr, *pc = nullptr;
    if (a.entry.call) {
        void *elems = a.slot[22].given ? nullptr : sp_elems(a, 2, a.slot[4].i, true, "matrix elements");
        CallVector v;
        v.clear();
        v.push(a.slot[3].i);
        v.push(a.slot[4].i);
        v.push(elems);
        v.push(static_cast<const void *>(nullptr));
        push_opt(v, NUMLIB_OPT_FACTOR_ONLY);
        push_opt(v, NUMLIB_OPT_RETURN_NUMNZ);
        v.push(a.slot[16].data);
        if (a.slot[5].given) push_opt(v, NUMLIB_OPT_TRANSPOSE);
        if (a.slot[8].given) push_opt(v, NUMLIB_OPT_REFINEMENT);
        if (a.slot[10].given) {
            push_opt(v, NUMLIB_OPT_STABILITY_FACTOR);
            v.push(a.slot[10].data);
        }
        if (a.slot[11].given) {
            push_opt(v, NUMLIB_OPT_GROWTH_LIMIT);
            v.push(a.slot[11].data);
        }
        if (a.slot[14].given) {
            push_opt(v, NUMLIB_OPT_GROWTH_FACTOR);
            v.push(a.slot[14].data);
        }
        if (a.slot[13].given) {
            push_opt(v, NUMLIB_OPT_CONDITION);
            v.push(a.slot[13].data);
        }
        if (a.slot[7].given) {
            push_opt(v, NUMLIB_OPT_PIVOT_SEARCH);
            v.push(a.slot[7].i);
        }
        if (a.slot[9].given) {
            push_opt(v, NUMLIB_OPT_DROP_TOLERANCE);
            v.push(a.slot[9].data);
        }
        if (a.slot[15].given) {
            push_opt(v, NUMLIB_OPT_SMALLEST_PIVOT);
            v.push(a.slot[15].data);
        }
        if (a.slot[12].given) {
            push_opt(v, NUMLIB_OPT_BLOCK_SIZE);
            v.push(a.slot[12].i);
        }
        if (a.slot[20].given) {
            push_opt(v, NUMLIB_OPT_HYBRID_FACTORIZATION);
            v.push(a.slot[20].data);
            v.push(a.slot[21].i);
        }
        if (a.slot[22].given) {
            push_opt(v, NUMLIB_OPT_CSC_FORMAT);
            v.push(a.slot[22].data);
            v.push(a.slot[23].data);
            v.push(a.slot[24].data);
        }
        if (a.slot[6].given) {
            push_opt(v, NUMLIB_OPT_PIVOTING_STRATEGY);
            v.push(strategy_code(a.slot[6].i));
        }
        if (a.slot[17].given) {
            push_opt(v, NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR);
            v.push(&e);
            v.push(&pr);
            v.push(&pc);
        }
        v.end();
        call(lu_entry(a.type_code), v);
    }
    numlink_check_math(a);
    if (e || pr || pc) copy_lu(a, 17, e, pr, pc, *static_cast<int64_t *>(a.slot[16].data), a.slot[3].i);
}

extern "C" void MATHSTAT_208(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_LUSOL")) return;
    Args a;
    numlink_args_begin(a, argv, "SP_LUSOL", true);
    choose(a);
    numlink_args_check(a, kRows, 208);
    numlink_require_finite_rows(a, kRows, 208, {2});
    void *e = nullptr;
    int64_t *pr = nullptr, *pc = nullptr;
    if (a.entry.call) {
        const bool supplied = a.slot[26].given;
        void *elems = nullptr, *factor = nullptr;
        if (supplied) {
            // The matrix is not read: neither position 3 nor the compressed form.
            numlink_args_check(a, kRows, 2081);
            factor = sp_elems(a, 27, a.slot[5].i, true, "factor elements");
        } else {
            numlink_args_check(a, kRows, 2080);
            if (!a.slot[23].given) elems = sp_elems(a, 3, a.slot[5].i, true, "matrix elements");
        }
        CallVector v;
        v.clear();
        v.push(a.slot[4].i);
        v.push(a.slot[5].i);
        v.push(elems);
        v.push(a.slot[2].data);
        push_opt(v, NUMLIB_OPT_RETURN_USER);
        v.push(a.slot[30].data);
        push_opt(v, NUMLIB_OPT_RETURN_NUMNZ);
        v.push(a.slot[17].data);
        if (supplied) {
            push_opt(v, NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR);
            v.push(a.slot[5].i);
            v.push(factor);
            v.push(a.slot[28].data);
            v.push(a.slot[29].data);
        }
        if (a.slot[11].given) {
            push_opt(v, NUMLIB_OPT_STABILITY_FACTOR);
            v.push(a.slot[11].data);
        }
        if (a.slot[6].given) push_opt(v, NUMLIB_OPT_TRANSPOSE);
        if (supplied) push_opt(v, NUMLIB_OPT_SOLVE_ONLY);
        if (a.slot[12].given) {
            push_opt(v, NUMLIB_OPT_GROWTH_LIMIT);
            v.push(a.slot[12].data);
        }
        if (a.slot[15].given) {
            push_opt(v, NUMLIB_OPT_GROWTH_FACTOR);
            v.push(a.slot[15].data);
        }
        if (a.slot[14].given) {
            push_opt(v, NUMLIB_OPT_CONDITION);
            v.push(a.slot[14].data);
        }
        if (a.slot[8].given) {
            push_opt(v, NUMLIB_OPT_PIVOT_SEARCH);
            v.push(a.slot[8].i);
        }
        if (a.slot[9].given) push_opt(v, NUMLIB_OPT_REFINEMENT);
        if (a.slot[10].given) {
            push_opt(v, NUMLIB_OPT_DROP_TOLERANCE);
            v.push(a.slot[10].data);
        }
        if (a.slot[16].given) {
            push_opt(v, NUMLIB_OPT_SMALLEST_PIVOT);
            v.push(a.slot[16].data);
        }
        if (a.slot[21].given) {
            push_opt(v, NUMLIB_OPT_HYBRID_FACTORIZATION);
            v.push(a.slot[21].data);
            v.push(a.slot[22].i);
        }
        if (!supplied && a.slot[23].given) {
            push_opt(v, NUMLIB_OPT_CSC_FORMAT);
            v.push(a.slot[23].data);
            v.push(a.slot[24].data);
            v.push(a.slot[25].data);
        }
        if (a.slot[13].given) {
            push_opt(v, NUMLIB_OPT_BLOCK_SIZE);
            v.push(a.slot[13].i);
        }
        if (a.slot[7].given) {
            push_opt(v, NUMLIB_OPT_PIVOTING_STRATEGY);
            v.push(strategy_code(a.slot[7].i));
        }
        if (a.slot[18].given) {
            push_opt(v, NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR);
            v.push(&e);
            v.push(&pr);
            v.push(&pc);
        }
        v.end();
        call(lu_entry(a.type_code), v);
    }
    numlink_check_math(a);
    if (e || pr || pc) copy_lu(a, 18, e, pr, pc, *static_cast<int64_t *>(a.slot[17].data), a.slot[4].i);
}

extern "C" void MATHSTAT_211(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_PDFAC")) return;
    Args a;
    numlink_args_begin(a, argv, "SP_PDFAC", true);
    choose(a);
    numlink_args_check(a, kRows, 211);
    imsl_symbolic_factor sym{};
    imsl_numeric_factor num{};
    if (a.entry.call) {
        void *elems = a.slot[19].given ? nullptr : sp_elems(a, 2, a.slot[4].i, true, "matrix elements");
        CallVector v;
        v.clear();
        v.push(a.slot[3].i);
        v.push(a.slot[4].i);
        v.push(elems);
        v.push(static_cast<const void *>(nullptr));
        push_opt(v, NUMLIB_OPT_RETURN_NUMNZ);
        v.push(a.slot[5].data);
        push_opt(v, NUMLIB_OPT_SYMBOLIC_FACTOR);
        v.push(&sym);
        push_opt(v, NUMLIB_OPT_CHOL_FACTOR_ONLY);
        push_opt(v, NUMLIB_OPT_NUMERIC_FACTOR);
        v.push(&num);
        if (a.slot[14].given) push_opt(v, NUMLIB_OPT_MULTIFRONTAL);
        if (a.slot[13].given) {
            push_opt(v, NUMLIB_OPT_LARGEST_DIAG);
            v.push(a.slot[13].data);
        }
        if (a.slot[12].given) {
            push_opt(v, NUMLIB_OPT_SMALLEST_DIAG);
            v.push(a.slot[12].data);
        }
        if (a.slot[19].given) {
            push_opt(v, NUMLIB_OPT_CSC_FORMAT);
            v.push(a.slot[19].data);
            v.push(a.slot[20].data);
            v.push(a.slot[21].data);
        }
        v.end();
        call(chol_entry(a.type_code), v);
    }
    numlink_check_math(a);
    if (!num.diag) return;
    // Copy out: every temporary made first; a failed make frees the
    // library's factor before the error travels on.
    const int64_t n = a.slot[3].i, nzf = *static_cast<int64_t *>(a.slot[5].data);
    volatile int64_t type_code = a.type_code;
    jmp_buf local;
    jmp_buf *saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        free_chol(type_code, &num, &sym);
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    const int wt = work_type(type_code);
    const int64_t welt = ZOL_TypeSizeFunc(wt);
    ZOL_VPTR t10 = temp_copy(ZOL_TYP_LONG64, num.nzsub, sym.nzsub_count, 8);
    ZOL_VPTR t6 = temp_copy(ZOL_TYP_LONG64, num.xnzsub, n + 1, 8);
    ZOL_VPTR t7 = temp_copy(ZOL_TYP_LONG64, num.xlnz, n + 1, 8);
    ZOL_VPTR t8 = temp_copy(ZOL_TYP_LONG64, num.perm, n, 8);
    ZOL_VPTR t9 = temp_copy(wt, num.diag, n, welt);
    ZOL_VPTR t11 = temp_copy(wt, num.alnz, nzf - n, welt);
    ZOL_MessageSJE(saved);
    free_chol(type_code, &num, &sym);
    ZOL_VarCopy(t10, argv[10]);
    ZOL_VarCopy(t6, argv[6]);
    ZOL_VarCopy(t7, argv[7]);
    ZOL_VarCopy(t8, argv[8]);
    ZOL_VarCopy(t9, argv[9]);
    ZOL_VarCopy(t11, argv[11]);
}

extern "C" void MATHSTAT_212(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_PDSOL")) return;
    Args a;
    numlink_args_begin(a, argv, "SP_PDSOL", true);
    choose(a);
    numlink_args_check(a, kRows, 212);
    numlink_require_finite_rows(a, kRows, 212, {2});
    if (a.entry.call) {
        const bool supplied = a.slot[13].i == 1;
        void *elems = nullptr;
        imsl_supplied_factor rec{};
        void *loc[6] = {};
        if (supplied) {
            numlink_args_check(a, kRows, 2121);
            // Order of the record: subscripts, subscript starts, value starts,
            // off-diagonal values, ordering, diagonal.
            static const int kPos[6] = {14, 15, 16, 18, 17, 19};
            int64_t len[6];
            for (int i = 0; i < 6; ++i) {
                loc[i] = a.slot[kPos[i]].data;
                len[i] = elements_of(a.slot[kPos[i]].var);
            }
            rec = {reinterpret_cast<int64_t **>(&loc[0]), reinterpret_cast<int64_t **>(&loc[1]),
                   reinterpret_cast<int64_t **>(&loc[2]), &loc[3], reinterpret_cast<int64_t **>(&loc[4]), &loc[5],
                   len[0], len[1], len[2], len[3], len[4], len[5]};
        } else {
            numlink_args_check(a, kRows, 2120);
            if (!a.slot[10].given) elems = sp_elems(a, 3, a.slot[5].i, true, "matrix elements");
        }
        CallVector v;
        v.clear();
        v.push(a.slot[4].i);
        v.push(a.slot[5].i);
        v.push(elems);
        v.push(a.slot[2].data);
        push_opt(v, NUMLIB_OPT_RETURN_USER);
        v.push(a.slot[20].data);
        if (supplied) {
            push_opt(v, NUMLIB_OPT_SOLVE_ONLY);
            push_opt(v, NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR);
            v.push(&rec);
        }
        if (a.slot[9].given) push_opt(v, NUMLIB_OPT_MULTIFRONTAL);
        if (a.slot[6].given) {
            push_opt(v, NUMLIB_OPT_RETURN_NUMNZ);
            v.push(a.slot[6].data);
        }
        if (a.slot[8].given) {
            push_opt(v, NUMLIB_OPT_LARGEST_DIAG);
            v.push(a.slot[8].data);
        }
        if (a.slot[7].given) {
            push_opt(v, NUMLIB_OPT_SMALLEST_DIAG);
            v.push(a.slot[7].data);
        }
        if (!supplied && a.slot[10].given) {
            push_opt(v, NUMLIB_OPT_CSC_FORMAT);
            v.push(a.slot[10].data);
            v.push(a.slot[11].data);
            v.push(a.slot[12].data);
        }
        v.end();
        call(chol_entry(a.type_code), v);
    }
    numlink_check_math(a);
}

// SuperLU calls its abort routine by name; this one wins over the library's
// own: inside a library entry the entry ends with an out-of-memory error,
// elsewhere it prints and exits as before.
extern "C" __attribute__((visibility("default"))) void superlu_abort_and_exit(char *text) { numlib_sparse_abort(text); }
