// Keyword arguments as the core hands them to native routines: argk points
// to a KeywordList (nullptr when the call has no keywords). The evaluator
// builds one per call; names are upper case, possibly abbreviated.
#pragma once

#include <zol/types.h>

#include <string>
#include <vector>

namespace zol {

struct Keyword {
    std::string name;      // upper case as written (may be an abbreviation)
    ZOL_VPTR var = nullptr; // the value: a named variable (by reference) or a temporary
    bool flag = false;     // written /NAME (var then holds the integer 1)
};

struct KeywordList {
    std::vector<Keyword> items;
};

inline char* to_argk(KeywordList* k) { return reinterpret_cast<char*>(k); }
inline KeywordList* from_argk(char* argk) { return reinterpret_cast<KeywordList*>(argk); }

// Matches a written keyword against the sorted names of a table: exact
// match, else unique prefix. Returns the row index, -1 none, -2 ambiguous.
int match_keyword(const std::vector<std::string>& names, const std::string& written);

// Frees the temporaries that keyword processing made since the innermost
// routine call began (ZOL_KWFree).
void keyword_free_temps();
// call_routine brackets each native call with these.
void keyword_mark_push();
void keyword_mark_pop();

}  // namespace zol
