// Parser of the Zol language: source text to syntax tree.
#pragma once

#include <memory>
#include <string>

#include "ast.h"
#include "lexer.h"

namespace zol::lang {

// Parses a whole source. Routine definitions (PRO / FUNCTION ... END) go to
// `routines`, everything else to `main`; a lone END at the outer level closes
// a main program. Throws SyntaxError.
Program parse(const std::string& src, std::shared_ptr<const std::string> file = nullptr, int first_line = 1);

// Words reserved by the grammar; they cannot name variables.
bool is_reserved(const std::string& upper_name);
const std::vector<std::string>& reserved_words();

}  // namespace zol::lang
