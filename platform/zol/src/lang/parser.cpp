/*
 * Turns source text into the syntax tree of a Program by recursive descent, and answers which
 * words are reserved or close a block. parse() tokenizes the whole text first, then one Parser
 * walks the token list with a single cursor: program() separates routine definitions from main
 * statements, statement() picks a form by its first word, and expressions descend from expr()
 * through one method per precedence level to primary(). Statement methods leave the separator
 * after them for their caller to consume. Errors are thrown as SyntaxError with the line and
 * column of a token, so no partial tree is returned.
 */
#include "parser.h"
#include "stack.h"

#include <algorithm>
#include <cctype>

namespace zol::lang {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. CATCH is not in it: statement() treats that word as a statement only when a comma
// follows, which leaves it usable as a variable name.
const std::vector<std::string>& reserved_words() {
    static const std::vector<std::string> words = {
        "AND",    "BEGIN",   "BREAK", "CASE",     "COMMON",  "CONTINUE", "DO",     "ELSE",  "END",
        "ENDCASE", "ENDELSE", "ENDFOR", "ENDFOREACH", "ENDIF", "ENDREP", "ENDREPEAT", "ENDSWITCH",
        "ENDWHILE", "EQ",    "FOR",   "FOREACH",  "FUNCTION", "GE",      "GT",     "IF",    "INHERITS",
        "LE",     "LT",      "MOD",   "NE",       "NOT",     "OF",       "OR",     "PRO",   "REPEAT",
        "RETURN", "SWITCH",  "THEN",  "UNTIL",    "WHILE",   "XOR"};
    return words;
}

bool is_block_end(const std::string& n);

// Scans a routine line by line: depth carries the number of open blocks from one call to the next
// and must start at 0. The lines "IF A THEN BEGIN", "ENDIF", "END" take depth to 1, back to 0, and
// then return true.
bool routine_line_ends(const std::string& line, int& depth) {
    std::vector<Token> toks;
    try {
        toks = tokenize(line);
    } catch (const SyntaxError&) {
        // A line that cannot be tokenized leaves depth untouched and counts as not ending the
        // routine.
        return false;
    }
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind != TK::Ident) continue;
        // A tag or method name after '.' or '->' is no block word.
        if (i > 0 && toks[i - 1].kind == TK::Punct && (toks[i - 1].text == "." || toks[i - 1].text == "->")) continue;
        // CASE and SWITCH open a level without a BEGIN, because they have a closing word of their
        // own.
        if (t.text == "BEGIN" || t.text == "CASE" || t.text == "SWITCH") {
            ++depth;
        } else if (is_block_end(t.text)) {
            // At depth 0 only a plain END finishes the routine. Another closing word there is
            // ignored, so depth never goes below 0 when it started at 0.
            if (depth == 0) {
                if (t.text == "END") return true;
            } else {
                --depth;
            }
        }
    }
    return false;
}

// The comparison is exact and the list is in capitals, so a name must already be in upper case to
// match.
bool is_reserved(const std::string& n) {
    const auto& w = reserved_words();
    return std::find(w.begin(), w.end(), n) != w.end();
}

bool is_block_end(const std::string& n) {
    return n == "END" || n == "ENDIF" || n == "ENDELSE" || n == "ENDFOR" || n == "ENDFOREACH" ||
           n == "ENDWHILE" || n == "ENDREP" || n == "ENDREPEAT" || n == "ENDCASE" || n == "ENDSWITCH";
}

namespace {

constexpr int kMaxDims = 8;

// Cuts v to the width of type t and leaves the upper bits zero: 300 as T_BYTE becomes 44. Signed
// types keep their bit pattern, so -1 as T_INT is held as 65535. Types not listed keep all 64
// bits.
uint64_t wrap_to(uint64_t v, uint8_t t) {
    switch (t) {
        case T_BYTE: return v & 0xFF;
        case T_INT:
        case T_UINT: return v & 0xFFFF;
        case T_LONG:
        case T_ULONG: return v & 0xFFFFFFFFu;
        default: return v;
    }
}

class Parser {
public:
    Parser(std::vector<Token> toks, std::shared_ptr<const std::string> file)
        : t_(std::move(toks)), file_(std::move(file)) {}

    // Routines and main statements may alternate in the text. They go to separate lists, each in
    // source order.
    Program program() {
        Program p;
        for (;;) {
            skip_seps();
            if (at(TK::End)) break;
            if (is_word("PRO") || is_word("FUNCTION")) {
                p.routines.push_back(routine());
                continue;
            }
            // An END standing alone is dropped and the loop goes on, so routines written after the
            // main program are still read. An END followed by anything else goes to statement(),
            // which reports it as having no opening statement.
            if (is_word("END") && (peek(1).kind == TK::Sep || peek(1).kind == TK::End)) {
                next();  // end of a main program
                continue;
            }
            p.main.push_back(statement());
            end_of_statement();
        }
        return p;
    }

private:
    std::vector<Token> t_;
    // Index of the current token. It only moves forward: choices between forms are made by looking
    // ahead with peek(), not by going back.
    size_t i_ = 0;
    int nesting_ = 0;
    int statements_ = 0;  // statements being parsed, the outermost included

    // Bounds the recursion of the parser (and so of the evaluator) on input
    // like "((((...": the stack must not overflow on any text. A level is
    // what the text writes (a parenthesis, bracket or brace, an operator
    // applied to what follows, a statement inside another); the parser's
    // own steps in between only check the stack.
    struct Nest {
        Parser& p;
        bool counted;
        // Levels 1 to 200 pass and the 201st counted one fails. With count false the level is not
        // added, but the stack is still tested. Declare it as a named local, so that the level
        // lasts until the enclosing scope ends.
        explicit Nest(Parser& pp, bool count = true) : p(pp), counted(count) {
            if ((counted && ++p.nesting_ > kMaxNesting) || stack_exhausted())
                p.fail("expression or block nested too deeply");
        }
        ~Nest() {
            if (counted) --p.nesting_;
        }
    };
    static constexpr int kMaxNesting = 200;
    // Copied into the Loc of the nodes, so the file name stays alive with the tree after the
    // parser is gone.
    std::shared_ptr<const std::string> file_;

    const Token& cur() const { return t_[i_]; }
    // Looking past the end gives the last token, so callers need no bounds check. The token list
    // must not be empty.
    const Token& peek(size_t k) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    // Consumes a token and returns it. The cursor stays on the last token, which therefore has to
    // be TK::End: loops such as skip_seps() would not finish on a trailing separator. The
    // reference remains valid because t_ is not changed after construction.
    const Token& next() {
        const Token& t = t_[i_];
        if (i_ + 1 < t_.size()) ++i_;
        return t;
    }
    bool at(TK k) const { return cur().kind == k; }
    bool is_punct(const char* p) const { return cur().kind == TK::Punct && cur().text == p; }
    bool is_word(const char* w) const { return cur().kind == TK::Ident && cur().text == w; }
    bool accept(const char* p) {
        if (!is_punct(p)) return false;
        next();
        return true;
    }
    Loc loc() const { return Loc{file_, cur().line, cur().col}; }

    static std::string describe(const Token& t) {
        switch (t.kind) {
            case TK::Ident: return "'" + t.text + "'";
            case TK::SysVar: return "'" + t.text + "'";
            case TK::Int:
            case TK::Real: return "a number";
            case TK::Str: return "a string";
            case TK::Punct: return "'" + t.text + "'";
            case TK::Sep: return t.amp ? "'&'" : "the end of the line";
            case TK::End: return "the end of the input";
            case TK::Exec: return "an executive command";
            case TK::Batch: return "'@'";
        }
        return "?";
    }

    [[noreturn]] void fail(const std::string& msg) { fail_at(msg, cur()); }
    [[noreturn]] void fail_at(const std::string& msg, const Token& t) { throw SyntaxError(msg, t.line, t.col); }
    [[noreturn]] void unexpected(const std::string& wanted) {
        fail("expected " + wanted + ", found " + describe(cur()));
    }

    void expect(const char* p) {
        if (!accept(p)) unexpected(std::string("'") + p + "'");
    }
    void expect_word(const char* w) {
        if (!is_word(w)) unexpected(std::string("'") + w + "'");
        next();
    }
    // Accepts reserved words too. Routine, method and tag names come through here, so a tag may be
    // called END; names of variables go through var_name() instead.
    std::string ident(const char* what) {
        if (!at(TK::Ident)) unexpected(what);
        return next().text;
    }
    std::string var_name(const char* what) {
        if (at(TK::Ident) && is_reserved(cur().text)) fail("'" + cur().text + "' is a reserved word");
        return ident(what);
    }
    void skip_seps() {
        while (at(TK::Sep)) next();
    }
    // ELSE and UNTIL count as ends because they continue an enclosing IF or REPEAT on the same
    // line, as in "IF A THEN P ELSE Q", where P is a complete call.
    bool stmt_end() const {
        return at(TK::Sep) || at(TK::End) || (at(TK::Ident) && cur().text == "ELSE") ||
               (at(TK::Ident) && cur().text == "UNTIL");
    }
    // Consumes one separator, but leaves the end of the input in place for the loops that test for
    // it.
    void end_of_statement() {
        if (at(TK::Sep)) {
            next();
            return;
        }
        if (at(TK::End)) return;
        unexpected("the end of the statement");
    }

    // ---------------------------------------------------------------- routines
    RoutineP routine() {
        // Expects the cursor on PRO or FUNCTION. Returns just after the routine's END and leaves
        // the separator there to program().
        auto r = std::make_shared<Routine>();
        r->loc = loc();
        r->is_function = cur().text == "FUNCTION";
        next();
        std::string name = ident("a routine name");
        // A method is stored under one joined name, "CLASS::METHOD".
        if (accept("::")) name += "::" + ident("a method name");
        r->name = name;
        // Positional and keyword parameters may be mixed. "PRO P, A, K=V" gives params A and one
        // kwparams pair of K, the word before the '=', and V, the variable.
        while (accept(",")) {
            std::string p = var_name("a parameter name");
            if (accept("=")) {
                r->kwparams.push_back({p, var_name("the keyword's variable name")});
            } else {
                r->params.push_back(p);
            }
        }
        if (!at(TK::Sep)) unexpected("the end of the line after the routine header");
        for (;;) {
            skip_seps();
            if (at(TK::End)) fail("routine " + r->name + " has no END");
            // Only the routine's own END gets here, since block() and case_stmt() consume the
            // closing words of the blocks inside.
            if (is_word("END") && (peek(1).kind == TK::Sep || peek(1).kind == TK::End)) {
                r->end_line = cur().line;
                next();
                break;
            }
            // Stopping at the next definition puts the error near the missing END. Otherwise it
            // would surface inside a later routine.
            if (is_word("PRO") || is_word("FUNCTION")) fail("routine " + r->name + " has no END before this definition");
            r->body.push_back(statement());
            end_of_statement();
        }
        return r;
    }

    // -------------------------------------------------------------- statements
    StmtP make(SK k, Loc l) { return std::make_unique<Stmt>(k, std::move(l)); }

    StmtP statement() {
        // Built before count raises statements_, so an outermost statement adds no level and only
        // those inside another do. Swapping the two declarations would cost every statement one
        // level.
        Nest nest(*this, statements_ > 0);
        struct Count {
            int& n;
            explicit Count(int& x) : n(x) { ++n; }
            ~Count() { --n; }
        } count(statements_);
        Loc l = loc();
        if (at(TK::Exec)) return exec_command();
        if (at(TK::Batch)) {
            auto s = make(SK::RunBatch, l);
            s->name = next().text;
            if (s->name.empty()) fail("'@' needs a file name");
            return s;
        }
        if (at(TK::Sep) || at(TK::End)) return make(SK::Empty, l);
        if (at(TK::Ident)) {
            // Refers to the text inside t_, so w can still be read after next() has moved the
            // cursor on.
            const std::string& w = cur().text;
            if (w == "IF") return if_stmt();
            if (w == "FOR") return for_stmt();
            if (w == "FOREACH") return foreach_stmt();
            if (w == "WHILE") return while_stmt();
            if (w == "REPEAT") return repeat_stmt();
            if (w == "CASE" || w == "SWITCH") return case_stmt();
            if (w == "BEGIN") {
                next();
                auto s = make(SK::Block, l);
                s->body = block("END");
                return s;
            }
            if (w == "BREAK" || w == "CONTINUE") {
                next();
                return make(w == "BREAK" ? SK::Break : SK::Continue, l);
            }
            if (w == "RETURN") {
                next();
                auto s = make(SK::Return, l);
                if (accept(",")) s->value = expr();
                return s;
            }
            if (w == "COMMON") return common_stmt();
            // Without the comma, CATCH falls through and is handled like an ordinary name, so
            // "CATCH = 1" is an assignment.
            if (w == "CATCH" && (peek(1).kind == TK::Punct && peek(1).text == ",")) return catch_stmt();
            if (w == "PRO" || w == "FUNCTION") fail("a routine definition must start a line of a file");
            if (is_block_end(w) || w == "ELSE" || w == "THEN" || w == "DO" || w == "OF" || w == "UNTIL")
                fail("'" + w + "' without its opening statement");
            if (is_reserved(w)) fail("'" + w + "' cannot start a statement");
            const Token& n1 = peek(1);
            // A name is a procedure call when a comma, the end of the statement, ELSE or UNTIL
            // comes next. With anything else, such as '=', '[' or '.', it begins an assignment or
            // a method call and is left unconsumed for simple_statement().
            if (n1.kind == TK::Sep || n1.kind == TK::End || (n1.kind == TK::Punct && n1.text == ",") ||
                (n1.kind == TK::Ident && (n1.text == "ELSE" || n1.text == "UNTIL"))) {
                auto s = make(SK::ProcCall, l);
                s->name = next().text;
                if (accept(",")) s->args = args(nullptr);
                return s;
            }
        }
        return simple_statement(l);
    }

    StmtP simple_statement(const Loc& l) {
        // Parses the left side as an expression first, because "A[0].B" may turn out to be a
        // target or the object of a method call. Only what follows it decides.
        ExprP lhs = unary_chain(true);
        // Op::Plus on a Method node is the mark postfix() sets for a call written without
        // parentheses. A call with parentheses lacks it and goes on to be refused as a target.
        if (lhs->kind == EK::Method && lhs->op == Op::Plus) {
            // o->m [, args]: a procedure method call
            auto s = make(SK::MethodCall, l);
            s->name = lhs->name;
            s->target = std::move(lhs->kids[0]);
            if (accept(",")) s->args = args(nullptr);
            return s;
        }
        static const struct {
            const char* p;
            Op op;
        } compound[] = {{"+=", Op::Add}, {"-=", Op::Sub}, {"*=", Op::Mul}, {"/=", Op::Div}, {"^=", Op::Pow}};
        // "A += 2" is stored as target A, value 2, has_op true and op Add. For a plain '=' has_op
        // stays false and op carries no meaning.
        bool has_op = false;
        Op op = Op::Add;
        if (!accept("=")) {
            bool found = false;
            for (auto& c : compound)
                if (accept(c.p)) {
                    found = true;
                    has_op = true;
                    op = c.op;
                    break;
                }
            if (!found) {
                if (lhs->kind == EK::Call) fail("a function call is not a statement; assign its result or call a procedure");
                unexpected("'=' or ','");
            }
        }
        // Has to come before lhs is moved into the statement below.
        check_lvalue(*lhs);
        auto s = make(SK::Assign, l);
        s->has_op = has_op;
        s->op = op;
        s->target = std::move(lhs);
        s->value = expr();
        return s;
    }

    // Follows kids[0] down a chain of subscripts and fields to its base, which must be a variable,
    // a system variable or a dereference. "(*P)[0]" passes because a dereference may be in
    // parentheses; "(A)[0]" and "F(1).X" are refused.
    void check_lvalue(const Expr& e) {
        auto bad = [&]() { throw SyntaxError("this expression cannot be assigned to", e.loc.line, e.loc.col); };
        switch (e.kind) {
            case EK::Var:
            case EK::SysVar:
                if (e.paren) bad();
                return;
            case EK::Deref: return;
            case EK::Subscript:
            case EK::Field:
            case EK::FieldIdx:
                if (e.paren) bad();
                check_lvalue(*e.kids[0]);
                return;
            default: bad();
        }
    }

    // BEGIN already consumed: statements up to END or the given END word.
    Block block(const char* end_word) {
        // A plain END closes a block of any kind, while a specific word closes only its own: a
        // block opened by IF takes END or ENDIF, and ENDFOR is an error. The closing word is
        // consumed, the separator after it is not.
        Block b;
        for (;;) {
            skip_seps();
            if (at(TK::End)) fail(std::string("BEGIN without its ") + (std::string(end_word) == "END" ? "END" : "END or " + std::string(end_word)));
            if (at(TK::Ident) && is_block_end(cur().text)) {
                if (cur().text != "END" && cur().text != end_word &&
                    !(std::string(end_word) == "ENDREP" && cur().text == "ENDREPEAT"))
                    fail("'" + cur().text + "' closes a block opened as " +
                         (std::string(end_word) == "END" ? std::string("a plain BEGIN") : "'" + std::string(end_word) + "'"));
                next();
                return b;
            }
            if (is_word("PRO") || is_word("FUNCTION")) fail("BEGIN without its END before this definition");
            b.push_back(statement());
            // Lets the closing word follow on the same line, as in "A = 1 END". The top of the
            // loop then checks that the word fits.
            if (at(TK::Ident) && is_block_end(cur().text)) continue;
            end_of_statement();
        }
    }

    // The body of IF/FOR/WHILE...: one statement or a BEGIN block.
    Block clause(const char* end_word) {
        // end_word matters only when BEGIN is present. A single statement has no closing word, and
        // its separator is left for the caller.
        Block b;
        if (is_word("BEGIN")) {
            next();
            b = block(end_word);
        } else {
            // Catches "IF A THEN" with nothing after it on the line. The body does not carry over
            // to the next line unless BEGIN is used.
            if (stmt_end()) fail("a statement is missing here");
            b.push_back(statement());
        }
        return b;
    }

    StmtP if_stmt() {
        auto s = make(SK::If, loc());
        next();
        s->cond = expr();
        expect_word("THEN");
        s->body = clause("ENDIF");
        // No separator is skipped here, so ELSE must follow the body or its ENDIF directly. In "IF
        // A THEN IF B THEN P ELSE Q" the inner IF takes the ELSE, because its if_stmt() call sees
        // it first.
        if (is_word("ELSE")) {
            next();
            s->has_else = true;
            s->else_body = clause("ENDELSE");
        }
        return s;
    }

    StmtP for_stmt() {
        auto s = make(SK::For, loc());
        next();
        Loc vl = loc();
        auto v = std::make_unique<Expr>(EK::Var, vl);
        // The loop variable is a plain name; a subscripted or dotted target is rejected by the
        // expect("=") that follows.
        v->name = var_name("the loop variable");
        s->target = std::move(v);
        expect("=");
        s->from = expr();
        expect(",");
        s->to = expr();
        // step stays unset when it is not written, so whoever walks the tree has to test for that.
        if (accept(",")) s->step = expr();
        expect_word("DO");
        s->body = clause("ENDFOR");
        return s;
    }

    StmtP foreach_stmt() {
        auto s = make(SK::Foreach, loc());
        next();
        auto v = std::make_unique<Expr>(EK::Var, loc());
        v->name = var_name("the element variable");
        s->target = std::move(v);
        expect(",");
        s->value = expr();
        // The index variable is optional, and index stays unset without it.
        if (accept(",")) {
            auto k = std::make_unique<Expr>(EK::Var, loc());
            k->name = var_name("the index variable");
            s->index = std::move(k);
        }
        expect_word("DO");
        s->body = clause("ENDFOREACH");
        return s;
    }

    StmtP while_stmt() {
        auto s = make(SK::While, loc());
        next();
        s->cond = expr();
        expect_word("DO");
        s->body = clause("ENDWHILE");
        return s;
    }

    StmtP repeat_stmt() {
        auto s = make(SK::Repeat, loc());
        next();
        s->body = clause("ENDREP");
        // UNTIL must come straight after the body. "REPEAT P UNTIL A" works because stmt_end() and
        // the procedure call test in statement() both stop at UNTIL.
        expect_word("UNTIL");
        s->cond = expr();
        return s;
    }

    StmtP case_stmt() {
        // CASE and SWITCH share one grammar and differ only in the statement kind and the closing
        // word. Either can also be closed by a plain END.
        bool sw = cur().text == "SWITCH";
        auto s = make(sw ? SK::Switch : SK::Case, loc());
        next();
        s->value = expr();
        expect_word("OF");
        const char* end_word = sw ? "ENDSWITCH" : "ENDCASE";
        for (;;) {
            skip_seps();
            if (at(TK::End)) fail(std::string(sw ? "SWITCH" : "CASE") + " without its END");
            if (at(TK::Ident) && (cur().text == "END" || cur().text == end_word)) {
                next();
                break;
            }
            if (at(TK::Ident) && is_block_end(cur().text))
                fail("'" + cur().text + "' closes a block opened as '" + (sw ? "SWITCH" : "CASE") + "'");
            if (is_word("ELSE")) {
                next();
                expect(":");
                if (s->has_else) fail("a second ELSE");
                s->has_else = true;
                s->else_body = arm_body();
                continue;
            }
            // Tested once the closing words and ELSE are ruled out, so only a further labelled
            // branch fails here.
            if (s->has_else) fail("ELSE must be the last branch");
            CaseArm arm;
            // Labels start at lor(), below the '?' level, so the ':' after a label belongs to the
            // branch. A conditional used as a label needs parentheses.
            arm.label = lor();
            expect(":");
            arm.body = arm_body();
            s->arms.push_back(std::move(arm));
        }
        return s;
    }

    Block arm_body() {
        // The separator is left in place; case_stmt() skips it before the next label.
        if (at(TK::Sep)) return {};  // empty branch
        Block b = clause("END");
        // A branch is one statement or one BEGIN block. In "1: A = 1 & B = 2" the branch ends at
        // '&', then B is read as a label and the missing ':' is reported, so several statements
        // need BEGIN.
        if (!at(TK::Sep) && !at(TK::End)) unexpected("the end of the branch");
        return b;
    }

    StmtP common_stmt() {
        // "COMMON C, A, B" gives name C and words A and B. The variable list may be empty.
        auto s = make(SK::Common, loc());
        next();
        s->name = ident("a common block name");
        while (accept(",")) s->words.push_back(var_name("a variable name"));
        return s;
    }

    StmtP catch_stmt() {
        auto s = make(SK::Catch, loc());
        next();
        expect(",");
        if (accept("/")) {
            std::string kw = ident("CANCEL");
            // Any leading part of CANCEL will do, such as /CAN. Longer words fail, because
            // comparing "CANCEL" with "CANCELS" gives a difference.
            if (kw.empty() || std::string("CANCEL").compare(0, kw.size(), kw) != 0) fail("CATCH accepts only /CANCEL");
            s->cancel = true;
            return s;
        }
        auto v = std::make_unique<Expr>(EK::Var, loc());
        v->name = var_name("the error variable");
        s->target = std::move(v);
        return s;
    }

    StmtP exec_command() {
        // The whole command arrives as one token and is split here by hand. The text "run a,
        // 'it''s'" gives name RUN and the words a and it's; the name is put in upper case, the
        // words keep theirs.
        const Token& t = next();
        auto s = make(SK::Exec, Loc{file_, t.line, t.col});
        const std::string& text = t.text;
        size_t p = 0;
        while (p < text.size() && (std::isalnum(static_cast<unsigned char>(text[p])) || text[p] == '_')) ++p;
        s->name = text.substr(0, p);
        for (auto& c : s->name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string rest = text.substr(p);
        // Arguments: quoted texts, or runs of characters between commas and blanks.
        size_t i = 0;
        while (i < rest.size()) {
            char c = rest[i];
            // Runs of commas and blanks count as one gap, so "a,,b" gives two words. An empty word
            // has to be written as a pair of quotes.
            if (c == ',' || c == ' ' || c == '\t') {
                ++i;
                continue;
            }
            if (c == '\'' || c == '"') {
                // A doubled quote inside stands for the quote itself, as in strings.
                std::string word;
                size_t e = i + 1;
                for (;;) {
                    size_t q = rest.find(c, e);
                    // p + i is the offset of the opening quote within the command text, so the
                    // error points at that quote and not at the start of the command.
                    if (q == std::string::npos) throw SyntaxError("string without its closing quote", t.line, t.col + 1 + static_cast<int>(p + i));
                    word += rest.substr(e, q - e);
                    if (q + 1 < rest.size() && rest[q + 1] == c) {
                        word += c;
                        e = q + 2;
                        continue;
                    }
                    // The word ends at the closing quote even when no blank follows: 'a'b gives
                    // two words.
                    e = q + 1;
                    break;
                }
                s->words.push_back(std::move(word));
                i = e;
                continue;
            }
            size_t e = i;
            while (e < rest.size() && rest[e] != ',' && rest[e] != ' ' && rest[e] != '\t') ++e;
            s->words.push_back(rest.substr(i, e - i));
            i = e;
        }
        if (!at(TK::Sep) && !at(TK::End)) unexpected("the end of the line");
        return s;
    }

    // -------------------------------------------------------------- arguments
    // Arguments after a routine name, up to the end of the statement or `close`.
    std::vector<Arg> args(const char* close) {
        // Reads at least one argument, so callers test for an empty list first. With close given,
        // that token is checked but left for the caller to consume; with null, the list runs to
        // the end of the statement.
        std::vector<Arg> out;
        for (;;) {
            Arg a;
            a.loc = loc();
            // No expression can begin with '/', so "/NAME" is unambiguous. It sets flag and leaves
            // value unset, whereas "NAME=expr" fills value.
            if (is_punct("/") && peek(1).kind == TK::Ident) {
                next();
                a.kw = next().text;
                a.flag = true;
            } else if (at(TK::Ident) && peek(1).kind == TK::Punct && peek(1).text == "=") {
                a.kw = next().text;
                next();
                a.value = expr();
            } else {
                if (close && is_punct(close)) fail("an argument is missing");
                if (!close && stmt_end()) fail("an argument is missing after ','");
                a.value = expr();
            }
            out.push_back(std::move(a));
            if (!accept(",")) break;
        }
        if (close && !is_punct(close)) unexpected(std::string("',' or '") + close + "'");
        return out;
    }

    // ------------------------------------------------------------ expressions
    ExprP mk(EK k, const Loc& l) { return std::make_unique<Expr>(k, l); }
    ExprP bin(Op op, ExprP a, ExprP b, const Loc& l) {
        auto e = mk(EK::Binary, l);
        e->op = op;
        e->kids.push_back(std::move(a));
        e->kids.push_back(std::move(b));
        return e;
    }

    ExprP expr() {
        // Passing through here costs no level, so a long list of simple arguments does not use up
        // the limit. Only a '?' actually written adds one, below.
        Nest nest(*this, false);
        Loc l = loc();
        ExprP c = lor();
        if (!accept("?")) return c;
        Nest level(*this);
        auto e = mk(EK::Cond, l);
        // The kids are condition, value if true, value if false. Both values go back to expr(), so
        // "A ? B : C ? D : E" groups as "A ? B : (C ? D : E)".
        e->kids.push_back(std::move(c));
        e->kids.push_back(expr());
        expect(":");
        e->kids.push_back(expr());
        return e;
    }

    // The levels from here to mul() work alike: read an operand from the next tighter level, then
    // fold further operators to the left, so "A - B - C" is "(A - B) - C". From loosest to
    // tightest they are ||, &&, OR and XOR, AND, comparisons, + and -, then * / MOD.
    ExprP lor() {
        ExprP a = land();
        while (is_punct("||")) {
            Loc l = loc();
            next();
            a = bin(Op::LOr, std::move(a), land(), l);
        }
        return a;
    }
    ExprP land() {
        ExprP a = bitor_();
        while (is_punct("&&")) {
            Loc l = loc();
            next();
            a = bin(Op::LAnd, std::move(a), bitor_(), l);
        }
        return a;
    }
    ExprP bitor_() {
        ExprP a = bitand_();
        while (is_word("OR") || is_word("XOR")) {
            Loc l = loc();
            // OR and XOR share a level, below AND: "A OR B AND C" is "A OR (B AND C)".
            Op op = cur().text == "OR" ? Op::Or : Op::Xor;
            next();
            a = bin(op, std::move(a), bitand_(), l);
        }
        return a;
    }
    ExprP bitand_() {
        ExprP a = rel();
        while (is_word("AND")) {
            Loc l = loc();
            next();
            a = bin(Op::And, std::move(a), rel(), l);
        }
        return a;
    }
    ExprP rel() {
        ExprP a = add();
        // Comparisons can be chained and group to the left, so "A LT B EQ C" compares the result
        // of "A LT B" with C.
        for (;;) {
            static const struct {
                const char* w;
                Op op;
            } ops[] = {{"EQ", Op::Eq}, {"NE", Op::Ne}, {"LT", Op::Lt}, {"LE", Op::Le}, {"GT", Op::Gt}, {"GE", Op::Ge}};
            bool found = false;
            for (auto& o : ops)
                if (is_word(o.w)) {
                    Loc l = loc();
                    next();
                    a = bin(o.op, std::move(a), add(), l);
                    found = true;
                    break;
                }
            if (!found) return a;
        }
    }
    ExprP add() {
        ExprP a = mul();
        while (is_punct("+") || is_punct("-")) {
            Loc l = loc();
            Op op = cur().text == "+" ? Op::Add : Op::Sub;
            next();
            a = bin(op, std::move(a), mul(), l);
        }
        return a;
    }
    ExprP mul() {
        ExprP a = unary();
        while (is_punct("*") || is_punct("/") || is_word("MOD")) {
            Loc l = loc();
            Op op = is_punct("*") ? Op::Mul : is_punct("/") ? Op::Div : Op::Mod;
            next();
            a = bin(op, std::move(a), unary(), l);
        }
        return a;
    }
    ExprP unary() {
        Nest nest(*this, false);
        Loc l = loc();
        if (is_punct("-") || is_punct("+") || is_word("NOT") || is_punct("~")) {
            // All prefix operators bind tighter than the binary ones except '^': "NOT A EQ B" is
            // "(NOT A) EQ B".
            Op op = is_punct("-") ? Op::Neg : is_punct("+") ? Op::Plus : is_word("NOT") ? Op::Not : Op::LNot;
            next();
            Nest level(*this);
            ExprP x = unary();
            // "-2^2" is not folded, since the operand is then a power node, and it stays -(2^2).
            // Parentheses prevent folding too, so "-(5)" remains a Unary node.
            if (op == Op::Neg && !x->paren) {
                // Fold negated literals so that a type's lowest value can be written.
                if (x->kind == EK::Int) {
                    // For an INT literal 5 this gives 0 - 5 cut to 16 bits, 65531, the pattern of
                    // -5. Negating again, as in "- -5", returns 5.
                    x->ival = wrap_to(0 - x->ival, x->itype);
                    x->loc = l;
                    return x;
                }
                if (x->kind == EK::Real) {
                    x->dval = -x->dval;
                    x->loc = l;
                    return x;
                }
            }
            // A unary plus leaves no node in the tree; the operand is returned as it is.
            if (op == Op::Plus) return x;
            auto e = mk(EK::Unary, l);
            e->op = op;
            e->kids.push_back(std::move(x));
            return e;
        }
        return power();
    }
    ExprP power() {
        ExprP a = unary_chain(false);
        if (is_punct("^")) {
            Loc l = loc();
            next();
            Nest level(*this);
            // Taking the right side from unary() allows "2^-1" and groups to the right: "2^3^2" is
            // 2^(3^2), or 512.
            return bin(Op::Pow, std::move(a), unary(), l);
        }
        return a;
    }

    // Pointer dereference and postfix chains. `stmt_head` allows a method call
    // without parentheses (the procedure form), which only a statement may start with.
    ExprP unary_chain(bool stmt_head) {
        Nest nest(*this, false);
        if (is_punct("*")) {
            Loc l = loc();
            next();
            Nest level(*this);
            auto e = mk(EK::Deref, l);
            // The postfix chain is read inside the dereference, so "*P.X" dereferences P.X. To
            // reach a field of what P points to, write "(*P).X".
            e->kids.push_back(unary_chain(false));
            return e;
        }
        // stmt_head is passed on only here. After a leading '*' the chain is no longer a statement
        // head, so a method call there needs parentheses.
        return postfix(primary(), stmt_head);
    }

    // Each turn wraps e in a new node that keeps the old one as kids[0], so "A.B[0]" becomes a
    // Subscript over a Field over A. check_lvalue() and simple_statement() rely on that position.
    ExprP postfix(ExprP e, bool stmt_head) {
        for (;;) {
            Loc l = loc();
            if (is_punct("[")) {
                next();
                Nest level(*this);
                auto s = mk(EK::Subscript, l);
                s->kids.push_back(std::move(e));
                for (;;) {
                    // Tested before adding, so eight subscripts pass and the ninth fails.
                    if (s->subs.size() == kMaxDims) fail("more than 8 subscripts");
                    s->subs.push_back(subscript());
                    if (!accept(",")) break;
                }
                expect("]");
                e = std::move(s);
            } else if (is_punct(".")) {
                next();
                // "S.(N)" selects a field by a computed expression in place of a tag name; the
                // expression is kids[1].
                if (accept("(")) {
                    Nest level(*this);
                    auto f = mk(EK::FieldIdx, l);
                    f->kids.push_back(std::move(e));
                    f->kids.push_back(expr());
                    expect(")");
                    e = std::move(f);
                } else {
                    auto f = mk(EK::Field, l);
                    f->name = ident("a tag name");
                    f->kids.push_back(std::move(e));
                    e = std::move(f);
                }
            } else if (is_punct("->")) {
                next();
                auto m = mk(EK::Method, l);
                m->name = ident("a method name");
                if (accept("::")) m->name += "::" + ident("a method name");
                m->kids.push_back(std::move(e));
                if (accept("(")) {
                    Nest level(*this);
                    if (!is_punct(")")) m->args = args(")");
                    expect(")");
                    e = std::move(m);
                } else {
                    // The procedure form must be the last link of a statement's left side:
                    // "O->GET()->SET, 1" is accepted, "O->A->B" fails at A. The error is placed on
                    // the method name, the token just consumed.
                    if (!stmt_head || !(is_punct(",") || stmt_end()))
                        fail_at("a method called in an expression needs parentheses", t_[i_ - 1]);
                    m->op = Op::Plus;  // marks the procedure form
                    return m;
                }
            } else {
                return e;
            }
        }
    }

    Sub subscript() {
        Sub s;
        // The token after '*' separates the two meanings: "*" before ']' or ',' selects
        // everything, while "*P" is a dereference and goes to expr().
        if (is_punct("*") && (peek(1).kind == TK::Punct && (peek(1).text == "]" || peek(1).text == ","))) {
            next();
            s.kind = Sub::All;
            return s;
        }
        s.lo = expr();
        if (!accept(":")) return s;
        s.kind = Sub::Range;
        // For "2:*" hi stays unset and the kind is Range, which tells an open end apart from a
        // single index. "1:5:2" fills lo, hi and step.
        if (is_punct("*") && (peek(1).kind == TK::Punct &&
                              (peek(1).text == "]" || peek(1).text == "," || peek(1).text == ":"))) {
            next();
        } else {
            s.hi = expr();
        }
        if (accept(":")) s.step = expr();
        return s;
    }

    ExprP primary() {
        Loc l = loc();
        const Token& t = cur();
        switch (t.kind) {
            case TK::Int: {
                auto e = mk(EK::Int, l);
                e->itype = t.itype;
                e->ival = wrap_to(t.ival, t.itype);
                next();
                return e;
            }
            case TK::Real: {
                auto e = mk(EK::Real, l);
                e->itype = t.itype;
                e->dval = t.dval;
                next();
                return e;
            }
            case TK::Str: {
                auto e = mk(EK::Str, l);
                e->name = t.text;
                next();
                return e;
            }
            case TK::SysVar: {
                auto e = mk(EK::SysVar, l);
                e->name = t.text;
                next();
                return e;
            }
            case TK::Ident: {
                // Checked here because a missing operand often leaves a keyword in its place, as
                // in "IF THEN".
                if (is_reserved(t.text)) fail("expected an expression, found the reserved word '" + t.text + "'");
                std::string name = next().text;
                // A name followed by '(' always becomes a Call, whether or not a variable has that
                // name; elements are selected with brackets.
                if (accept("(")) {
                    Nest level(*this);
                    auto e = mk(EK::Call, l);
                    e->name = name;
                    if (!is_punct(")")) e->args = args(")");
                    expect(")");
                    return e;
                }
                auto e = mk(EK::Var, l);
                e->name = name;
                return e;
            }
            case TK::Punct:
                if (t.text == "(") {
                    next();
                    Nest level(*this);
                    ExprP e = expr();
                    expect(")");
                    // check_lvalue() and the folding in unary() read this mark, as the parentheses
                    // leave no node of their own.
                    e->paren = true;
                    return e;
                }
                if (t.text == "[") return array_lit();
                if (t.text == "{") return struct_lit();
                break;
            default: break;
        }
        unexpected("an expression");
    }

    ExprP array_lit() {
        Loc l = loc();
        next();
        Nest level(*this);
        auto e = mk(EK::ArrayLit, l);
        // "[]" is refused here. Nested brackets simply give ArrayLit nodes among the kids.
        if (is_punct("]")) fail("an array needs at least one element");
        for (;;) {
            e->kids.push_back(expr());
            if (!accept(",")) break;
        }
        expect("]");
        return e;
    }

    ExprP struct_lit() {
        Loc l = loc();
        next();
        Nest level(*this);
        auto e = mk(EK::StructLit, l);
        // A leading bare name (followed by ',' or '}') names the structure.
        if (at(TK::Ident) && cur().text != "INHERITS" && peek(1).kind == TK::Punct &&
            (peek(1).text == "," || peek(1).text == "}")) {
            // "{P}" gives a name and no tags, and "{P, X: 1}" a name and one tag. In "{X: 1}" a
            // ':' follows, so X is a tag and the structure has no name.
            e->name = next().text;
            if (accept("}")) return e;
            expect(",");
        }
        for (;;) {
            if (is_word("INHERITS")) {
                next();
                // Base names go to their own list, so tags[i] and kids[i] stay paired whatever the
                // order in the text. Where INHERITS stood among the tags is not recorded.
                e->inherits.push_back(ident("a class name after INHERITS"));
            } else {
                // Taken before ident() moves on, so a duplicate is reported at its second
                // appearance.
                const Token& tt = cur();
                std::string tag = ident("a tag name");
                for (auto& existing : e->tags)
                    if (existing == tag) fail_at("tag " + tag + " appears twice", tt);
                expect(":");
                e->tags.push_back(tag);
                e->kids.push_back(expr());
            }
            if (!accept(",")) break;
        }
        expect("}");
        return e;
    }
};

}  // namespace

// first_line is passed to the tokenizer, for text that begins further down in its file. A
// SyntaxError from the tokenizer or the parser goes through to the caller.
Program parse(const std::string& src, std::shared_ptr<const std::string> file, int first_line) {
    Parser p(tokenize(src, first_line), std::move(file));
    return p.program();
}

}  // namespace zol::lang
