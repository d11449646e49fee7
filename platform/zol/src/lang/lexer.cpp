/*
 * Turns Zol source text into a vector of tokens in one left-to-right pass. The main loop looks at
 * the character at the read position and passes it to the routine for that kind of token, which
 * moves the position past what it used and appends to the shared token list. Line number, line
 * start and a pending "blank seen" flag are shared too, so code that consumes a newline has to
 * update the first two itself. Malformed input leaves by SyntaxError, and then no partial list is
 * returned.
 */
#include "lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace zol::lang {

static std::string position_text(const std::string& msg, int line, int col) {
    return msg + " (line " + std::to_string(line) + ", column " + std::to_string(col) + ")";
}

SyntaxError::SyntaxError(const std::string& msg, int l, int c)
    : std::runtime_error(position_text(msg, l, c)), line(l), col(c), bare(msg) {}

namespace {

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// holding a non-ASCII byte can have.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// '$' may occur inside a name but not begin one. "A$" at the end of a line is therefore a single
// name, while "A $" is a name followed by a continuation mark.
bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Holds the source by reference, so the string must outlive the object. An instance serves one
// run() only, because run() moves the token list out.
class Lexer {
public:
    Lexer(const std::string& s, int first_line) : src_(s), line_(first_line) {}

    std::vector<Token> run() {
        // Stays true through leading blanks, so an indented '@' or '.NAME' still takes the whole
        // line. The first token clears it, and continuation() does not set it again, so a '.' or
        // '@' on a continued line is ordinary punctuation or an error.
        bool line_start = true;
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c == '\n') {
                // Pushed before the counters move, so the separator carries the position of the
                // newline on the line it ends.
                push_sep(false);
                ++pos_;
                ++line_;
                line_begin_ = pos_;
                line_start = true;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
                space_ = true;
                continue;
            }
            if (c == ';') {
                // Stops in front of the newline, so the next turn of the loop still emits the
                // separator after a comment.
                skip_to_eol();
                continue;
            }
            // The letter or underscore after the dot is required so that a line beginning with
            // ".5" goes on to number().
            if (line_start && (c == '.' && pos_ + 1 < src_.size() && ident_start(src_[pos_ + 1]))) {
                whole_line(TK::Exec, 1);
                continue;
            }
            if (line_start && c == '@') {
                whole_line(TK::Batch, 1);
                continue;
            }
            line_start = false;
            if (c == '$') {
                continuation();
                continue;
            }
            if (c == '&') {
                // Tested before the single '&', which would otherwise turn "&&" into a separator.
                if (peek(1) == '&') {
                    punct("&&");
                } else {
                    ++pos_;
                    push_sep(true);
                }
                continue;
            }
            if (ident_start(c)) {
                // Keywords are not told apart here: they come out as Ident like other names.
                ident();
            } else if (c == '!' && ident_start(peek(1))) {
                size_t b = pos_++;
                while (pos_ < src_.size() && ident_char(src_[pos_])) ++pos_;
                Token t = make(TK::SysVar, b);
                t.text = upper(src_.substr(b, pos_ - b));
                toks_.push_back(std::move(t));
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1))))) {
                number();
            } else if (c == '\'' || c == '"') {
                string(c);
            } else {
                operator_();
            }
        }
        // Closes the last statement when the text has no final newline, and collapses into the
        // previous separator when it has one. Empty input yields Sep, then End.
        push_sep(false);
        Token e = make(TK::End, pos_);
        toks_.push_back(e);
        return std::move(toks_);
    }

private:
    const std::string& src_;
    size_t pos_ = 0;
    size_t line_begin_ = 0;
    int line_;
    bool space_ = false;
    std::vector<Token> toks_;

    // Past the end this gives '\0', which matches none of the characters or classes the callers
    // test for, so they need no bounds check of their own.
    char peek(size_t k) const { return pos_ + k < src_.size() ? src_[pos_ + k] : '\0'; }
    // Columns count bytes from 1, and a tab counts as one column.
    int col_of(size_t p) const { return static_cast<int>(p - line_begin_) + 1; }

    // The offset must lie on the current line, because the column is measured from line_begin_ and
    // the line number is the current one.
    [[noreturn]] void fail(const std::string& msg, size_t at) { throw SyntaxError(msg, line_, col_of(at)); }

    Token make(TK k, size_t at) {
        Token t;
        t.kind = k;
        t.line = line_;
        t.col = col_of(at);
        t.space_before = space_;
        // The flag describes only the gap before this token, so it is used up here. Call make()
        // once per token, or the next token loses its space_before.
        space_ = false;
        return t;
    }

    void push_sep(bool amp) {
        // Consecutive separators collapse; the parser sees one.
        if (!toks_.empty() && toks_.back().kind == TK::Sep) {
            // The merged separator keeps the position of the first one and counts as '&' if one of
            // them was: "A &" followed by a newline gives one Sep with amp set.
            if (amp) toks_.back().amp = true;
            return;
        }
        Token t = make(TK::Sep, pos_);
        t.amp = amp;
        toks_.push_back(t);
    }

    void skip_to_eol() {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
    }

    // The text is taken raw: case is kept and ';' does not start a comment, so ".RUN a ; b" gives
    // "RUN a ; b". Trailing blanks go, including the '\r' of a CRLF line end.
    void whole_line(TK kind, size_t skip) {
        size_t b = pos_;
        pos_ += skip;
        size_t s = pos_;
        skip_to_eol();
        Token t = make(kind, b);
        std::string text = src_.substr(s, pos_ - s);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        t.text = text;
        toks_.push_back(std::move(t));
    }

    // Only blanks and a comment may stand between '$' and the newline. The newline is consumed
    // here and not in run(), which is why no separator appears and the statement goes on.
    void continuation() {
        size_t at = pos_++;
        while (pos_ < src_.size() && src_[pos_] != '\n') {
            char c = src_[pos_];
            if (c == ';') {
                skip_to_eol();
                break;
            }
            if (!std::isspace(static_cast<unsigned char>(c))) fail("text after the continuation mark '$'", pos_);
            ++pos_;
        }
        if (pos_ >= src_.size()) fail("the continuation mark '$' ends the input", at);
        ++pos_;  // the newline joins the lines
        ++line_;
        line_begin_ = pos_;
        // The line break counts as a blank for the first token of the continued line.
        space_ = true;
    }

    void ident() {
        size_t b = pos_;
        while (pos_ < src_.size() && ident_char(src_[pos_])) ++pos_;
        Token t = make(TK::Ident, b);
        t.text = upper(src_.substr(b, pos_ - b));
        toks_.push_back(std::move(t));
    }

    // Integer suffix at pos_; returns the type or 0 when there is none.
    uint8_t int_suffix(bool allow_b) {
        static const struct {
            const char* s;
            uint8_t t;
        } table[] = {{"ULL", T_ULONG64}, {"UL", T_ULONG}, {"US", T_UINT}, {"LL", T_LONG64},
                     {"L", T_LONG},      {"S", T_INT},    {"B", T_BYTE}};
        for (auto& e : table) {
            size_t n = std::char_traits<char>::length(e.s);
            if (e.t == T_BYTE && !allow_b) continue;
            if (pos_ + n > src_.size()) continue;
            if (upper(src_.substr(pos_, n)) != e.s) continue;
            // The suffix has to end the word. For "1UL" the entry "L" does not fit at 'U', and for
            // "1LL" the entry "L" is refused because another 'L' follows.
            if (pos_ + n < src_.size() && ident_char(src_[pos_ + n])) continue;
            pos_ += n;
            return e.t;
        }
        return 0;
    }

    void number() {
        size_t b = pos_;
        if (src_[pos_] == '0' && (peek(1) == 'x' || peek(1) == 'X' || peek(1) == 'o' || peek(1) == 'O')) {
            bool hex = peek(1) == 'x' || peek(1) == 'X';
            pos_ += 2;
            size_t ds = pos_;
            // 128 bits leave room to see the overflow after it happens: v is at most 2^64-1 before
            // a step, and 16 times that plus 15 still fits.
            unsigned __int128 v = 0;
            while (pos_ < src_.size()) {
                char c = src_[pos_];
                int d;
                if (std::isdigit(static_cast<unsigned char>(c)))
                    d = c - '0';
                else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
                    d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
                else
                    break;
                if (!hex && d > 7) fail("digit " + std::string(1, c) + " in an octal number", pos_);
                v = v * (hex ? 16 : 8) + static_cast<unsigned>(d);
                if (v > UINT64_MAX) fail("integer literal out of the 64-bit range", b);
                ++pos_;
            }
            if (pos_ == ds) fail(hex ? "hexadecimal number without digits" : "octal number without digits", b);
            // No 'B' suffix here: in "0x1B" the B has already been read as a digit, giving 27.
            finish_int(b, static_cast<uint64_t>(v), false);
            return;
        }
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
        bool real = false;
        bool dbl = false;
        // A dot directly after the digits belongs to the number, so "1." is a real.
        if (pos_ < src_.size() && src_[pos_] == '.') {
            real = true;
            ++pos_;
            while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
        }
        size_t mant_end = pos_;
        char c = peek(0);
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
            // An exponent marker: 'd' makes a double; digits are optional ("1d" is 1.0 double).
            size_t p = pos_ + 1;
            if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
            size_t ds = p;
            while (p < src_.size() && std::isdigit(static_cast<unsigned char>(src_[p]))) ++p;
            bool has_digits = p > ds;
            // Without digits the marker counts only if no name character follows: "1d" is a real,
            // "1e+" is an error, and "1dx" leaves the marker unread and fails later as malformed.
            if (has_digits || !(p < src_.size() && ident_char(src_[p]))) {
                if (!has_digits && p != pos_ + 1) fail("exponent without digits", pos_);
                real = true;
                dbl = c == 'd' || c == 'D';
                pos_ = p;
            }
        }
        if (real) {
            if (pos_ < src_.size() && ident_char(src_[pos_])) fail("malformed number", b);
            std::string text = src_.substr(b, mant_end - b);
            std::string exp = src_.substr(mant_end, pos_ - mant_end);
            if (!exp.empty()) {
                // strtod does not know 'd' as an exponent marker, so "1.5D3" is passed as "1.5e3"
                // and gives 1500; a bare marker becomes "e0".
                exp[0] = 'e';
                if (exp.size() == 1) exp += "0";
            }
            Token t = make(TK::Real, b);
            t.dval = std::strtod((text + exp).c_str(), nullptr);
            t.itype = dbl ? T_DOUBLE : T_FLOAT;
            toks_.push_back(std::move(t));
            return;
        }
        // Reached only without a dot or exponent, so the characters from b to mant_end are all
        // digits and pos_ stands at a possible suffix.
        unsigned __int128 v = 0;
        for (size_t i = b; i < mant_end; ++i) {
            v = v * 10 + static_cast<unsigned>(src_[i] - '0');
            if (v > UINT64_MAX) fail("integer literal out of the 64-bit range", b);
        }
        finish_int(b, static_cast<uint64_t>(v), true);
    }

    void finish_int(size_t b, uint64_t v, bool allow_b) {
        uint8_t t = int_suffix(allow_b);
        if (pos_ < src_.size() && ident_char(src_[pos_])) fail("malformed number", b);
        if (t == 0) {
            // Without a suffix the first of three types that holds the value is taken: 2147483647
            // is T_LONG, 2147483648 is T_LONG64, and values above INT64_MAX are T_ULONG64.
            if (v <= INT32_MAX)
                t = T_LONG;
            else if (v <= static_cast<uint64_t>(INT64_MAX))
                t = T_LONG64;
            else
                t = T_ULONG64;
        }
        Token tk = make(TK::Int, b);
        tk.ival = v;
        tk.itype = t;
        toks_.push_back(std::move(tk));
    }

    // A doubled quote stands for one: 'it''s' gives it's. The other kind of quote, ';', '$' and
    // '&' are plain text inside, and a string cannot run past its line.
    void string(char q) {
        size_t b = pos_++;
        std::string out;
        for (;;) {
            if (pos_ >= src_.size() || src_[pos_] == '\n') fail("string without its closing quote", b);
            char c = src_[pos_++];
            if (c == q) {
                if (peek(0) == q) {
                    out += q;
                    ++pos_;
                    continue;
                }
                break;
            }
            out += c;
        }
        Token t = make(TK::Str, b);
        t.text = std::move(out);
        toks_.push_back(std::move(t));
    }

    // The token is made before pos_ moves, so its column is that of the operator's first
    // character.
    void punct(const char* p) {
        Token t = make(TK::Punct, pos_);
        t.text = p;
        pos_ += t.text.size();
        toks_.push_back(std::move(t));
    }

    void operator_() {
        static const char* two[] = {"->", "::", "||", "+=", "-=", "*=", "/=", "^="};
        // Pairs go first, or "+=" would split into '+' and '='. At the last character compare()
        // sees a shorter piece and simply does not match.
        for (const char* p : two)
            if (src_.compare(pos_, 2, p) == 0) return punct(p);
        static const std::string one = "+-*/^()[]{},:.=?~";
        char c = src_[pos_];
        if (one.find(c) != std::string::npos) {
            char s[2] = {c, 0};
            return punct(s);
        }
        std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x" + std::to_string(int(static_cast<unsigned char>(c)));
        fail("unexpected character '" + shown + "'", pos_);
    }
};

}  // namespace

std::vector<Token> tokenize(const std::string& src, int first_line) { return Lexer(src, first_line).run(); }

}  // namespace zol::lang
