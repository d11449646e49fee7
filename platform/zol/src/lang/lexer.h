// Tokens of the Zol language.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ast.h"

namespace zol::lang {

enum class TK : uint8_t {
    Ident,    // text upper-cased
    SysVar,   // text upper-cased, with its '!'
    Int,      // ival, itype
    Real,     // dval, itype
    Str,      // text
    Punct,    // text: one of the operators and punctuation
    Exec,     // a line starting with '.NAME': text is the rest of the line
    Batch,    // a line starting with '@': text is the file name
    Sep,      // end of a statement: newline or '&'
    End,      // end of input
};

struct Token {
    TK kind;
    uint8_t itype = 0;
    bool amp = false;        // Sep written as '&'
    bool space_before = false;
    uint64_t ival = 0;
    double dval = 0;
    std::string text;
    int line = 0;
    int col = 0;
};

// A syntax error: the message names the line and column.
class SyntaxError : public std::runtime_error {
public:
    SyntaxError(const std::string& msg, int line, int col);
    int line, col;
    std::string bare;  // the message without the position
};

// Splits source text into tokens. Comments run from ';' to the end of the
// line; a '$' where a token would start continues the statement on the next line.
std::vector<Token> tokenize(const std::string& src, int first_line = 1);

}  // namespace zol::lang
