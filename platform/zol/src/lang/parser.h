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

// Follows a routine given line by line, its PRO or FUNCTION line first:
// depth carries the blocks open so far (0 before the first line). True when
// this line holds the routine's END, by the parser's block rules: BEGIN,
// CASE and SWITCH open a block, END and the END words close one, and an END
// outside every block ends the routine. A line that does not lex opens and
// closes nothing.
bool routine_line_ends(const std::string& line, int& depth);

// Words reserved by the grammar; they cannot name variables.
bool is_reserved(const std::string& upper_name);
const std::vector<std::string>& reserved_words();

}  // namespace zol::lang
