/*
 * Fills a native routine's keyword record from the keyword list of a call, using a table that
 * gives each keyword's type, flags and field offsets. Accepted rows first have their fields
 * cleared, then each written keyword is matched to a row and stored as a variable pointer, an
 * array descriptor or a scalar. Converted values that the record still points into go on a shared
 * stack of temporaries. Marks divide that stack by routine call, so a release reaches down only to
 * the innermost mark.
 */
#include "keywords.hpp"

#include "api_guard.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "ident.hpp"
#include "value.hpp"

#include <cstdint>
#include <cstring>

namespace zol {

namespace {

// Temporaries made while processing keywords, with one mark per routine
// call so a nested call's ZOL_KWFree leaves its caller's alone.
struct KeywordTemps {
    std::vector<ZOL_VPTR> temps;
    std::vector<size_t> marks;
};

KeywordTemps& kt() {
    static KeywordTemps k;
    return k;
}

void free_to(size_t n) {
    auto& t = kt().temps;
    while (t.size() > n) {
        ZOL_VPTR v = t.back();
        t.pop_back();
        free_temp(v);
    }
}

// With no call open the mark is 0, and a release empties the whole stack.
size_t current_mark() { return kt().marks.empty() ? 0 : kt().marks.back(); }

// The table keeps byte offsets in pointer-typed fields. Null means that the row has no such field,
// so callers test for it first; offset 0 is the record's leading int anyway.
char* slot(void* rec, const void* off) { return static_cast<char*>(rec) + reinterpret_cast<uintptr_t>(off); }

}  // namespace

void keyword_mark_push() { kt().marks.push_back(kt().temps.size()); }
void keyword_mark_pop() {
    // Freeing must come before the pop: afterwards current_mark would be the caller's, and the
    // caller's temporaries would go too.
    free_to(current_mark());
    if (!kt().marks.empty()) kt().marks.pop_back();
}
void keyword_free_temps() { free_to(current_mark()); }

int match_keyword(const std::vector<std::string>& names, const std::string& written) {
    std::string w = upper(written);
    int found = -1;
    // With XRANGE and XTITLE, XR gives 0 and X gives -2. An exact name must stand before longer
    // names that begin with it, or two of those would return -2 before it is reached.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == w) return int(i);
        if (names[i].compare(0, w.size(), w) == 0) {
            if (found >= 0) return -2;
            found = int(i);
        }
    }
    return found;
}

int process_keywords(int argc, ZOL_VPTR argv[], char* argk, ZOL_KW_PAR* table, ZOL_VPTR plain[], int mask,
                     void* result) {
    if (argc < 0 || (argc > 0 && !argv)) raise(kMsgBadArg, {"bad argument list"});
    if (!result) raise(kMsgBadArg, {"keyword result record is NULL"});
    *static_cast<int*>(result) = 0;
    std::vector<const ZOL_KW_PAR*> rows;
    std::vector<std::string> names;
    for (const ZOL_KW_PAR* r = table; r && r->keyword; ++r) {
        // A row with mask 0 is always accepted, others need a bit in common with mask. Fields of
        // rejected rows are not cleared, and their keywords count as unknown.
        if (r->mask != 0 && (r->mask & mask) == 0) continue;
        rows.push_back(r);
        names.push_back(upper(r->keyword));
        if (r->specified) *reinterpret_cast<int*>(slot(result, r->specified)) = 0;
        if (!r->value) continue;
        char* v = slot(result, r->value);
        if (r->flags & (ZOL_KW_OUT | ZOL_KW_VIN))
            *reinterpret_cast<ZOL_VPTR*>(v) = nullptr;
        else if (r->flags & ZOL_KW_ARRAY)
            std::memset(v, 0, sizeof(ZOL_KW_ARR_DESC));
        else if (type_valid(r->type))
            std::memset(v, 0, size_t(type_size(r->type)));
    }
    if (plain)
        for (int i = 0; i < argc; ++i) plain[i] = argv[i];
    KeywordList* kl = from_argk(argk);
    if (!kl) return argc;
    for (const Keyword& k : kl->items) {
        int idx = match_keyword(names, k.name);
        if (idx == -2) raise(kMsgKeywordAmbig, {k.name});
        if (idx < 0) raise(kMsgKeywordBad, {k.name, current_routine() ? current_routine() : "?"});
        const ZOL_KW_PAR* r = rows[size_t(idx)];
        if (r->specified) *reinterpret_cast<int*>(slot(result, r->specified)) = 1;
        if (!r->value) continue;
        char* v = slot(result, r->value);
        if (r->flags & (ZOL_KW_OUT | ZOL_KW_VIN)) {
            *reinterpret_cast<ZOL_VPTR*>(v) = k.var;
            continue;
        }
        if (!k.var || !is_defined(*k.var)) raise(kMsgUndefVar, {names[size_t(idx)]});
        if (!type_valid(r->type) || r->type == ZOL_TYP_UNDEF || r->type == ZOL_TYP_STRUCT)
            raise(kMsgBadType, {names[size_t(idx)]});
        if (is_struct(*k.var)) raise(kMsgBadType, {names[size_t(idx)] + " must not be a structure"});
        ZOL_VPTR c = convert(k.var, r->type);
        bool keep = false;
        if (r->flags & ZOL_KW_ARRAY) {
            auto* d = reinterpret_cast<ZOL_KW_ARR_DESC*>(v);
            d->data = static_cast<char*>(data_of(*c));
            d->n = n_elements(*c);
            keep = true;
        } else {
            if (n_elements(*c) != 1) {
                // The converted copy is not on the stack yet, so nothing else would free it once
                // the error is raised.
                if (c != k.var) free_temp(c);
                raise(kMsgNotScalar, {names[size_t(idx)]});
            }
            std::memcpy(v, data_of(*c), size_t(type_size(r->type)));
            keep = r->type == ZOL_TYP_STRING;  // the descriptor borrows the text
        }
        if (c != k.var) {
            if (keep) {
                // The record points into the copy, so it must outlive this function; ZOL_KWFree or
                // the end of the call releases it.
                kt().temps.push_back(c);
                *static_cast<int*>(result) = 1;
            } else {
                free_temp(c);
            }
        } else if (keep) {
            *static_cast<int*>(result) = 1;
        }
    }
    return argc;
}

}  // namespace zol

using namespace zol;

extern "C" {

ZOL_API int ZOL_KWProcessByOffset(int argc, ZOL_VPTR argv[], char* argk, ZOL_KW_PAR* table, ZOL_VPTR plain_args[],
                                  int mask, void* result) {
    return api_call(0, [&] { return process_keywords(argc, argv, argk, table, plain_args, mask, result); });
}

ZOL_API void ZOL_KWFree(void) {
    api_call_void([] { keyword_free_temps(); });
}

}  // extern "C"
