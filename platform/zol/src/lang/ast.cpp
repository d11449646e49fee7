/*
 * Turns a syntax tree into compact prefix text, with most compound nodes in parentheses and
 * statement bodies in braces. The dump overloads recurse: a block joins its statements, a
 * statement prints its expressions and nested bodies, and an expression prints its children and
 * arguments. Nothing in the tree is changed. Required children are dereferenced without a check,
 * so a node must have the shape its kind calls for; optional ones are tested first.
 */
#include "ast.h"

#include <cstdio>

namespace zol::lang {

const char* op_name(Op op) {
    switch (op) {
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Mod: return "MOD";
        case Op::Pow: return "^";
        case Op::Eq: return "EQ";
        case Op::Ne: return "NE";
        case Op::Lt: return "LT";
        case Op::Le: return "LE";
        case Op::Gt: return "GT";
        case Op::Ge: return "GE";
        case Op::And: return "AND";
        case Op::Or: return "OR";
        case Op::Xor: return "XOR";
        case Op::LAnd: return "&&";
        case Op::LOr: return "||";
        // Spelled differently from binary minus; unary plus shares its text with Add and is told
        // apart only by having one operand.
        case Op::Neg: return "neg";
        case Op::Plus: return "+";
        case Op::Not: return "NOT";
        case Op::LNot: return "~";
    }
    return "?";
}

static const char* type_tag(uint8_t t) {
    // Indexed by type code, so the order must follow TypeCode: 7 gives "str", 12 gives "us". Codes
    // of 16 and up give "?".
    static const char* names[] = {"undef", "b", "s", "l", "f", "d", "c", "str", "struct",
                                  "dc",    "ptr", "obj", "us", "ul", "ll", "ull"};
    return t < 16 ? names[t] : "?";
}

static std::string quote(const std::string& s) {
    std::string o = "'";
    for (char c : s) {
        // An embedded quote is doubled so the end of the text stays unambiguous: it's becomes
        // 'it''s'.
        if (c == '\'') o += '\'';
        o += c;
    }
    return o + "'";
}

// Each argument brings its own leading space, so callers append the result directly after a name
// and an empty list adds nothing. A variable x, a flag K and a keyword N holding the T_INT 2 give
// " x /K N=2s".
static std::string dump_args(const std::vector<Arg>& args) {
    std::string o;
    for (auto& a : args) {
        o += " ";
        // Tested first because a flag also has a keyword, and this branch never touches its value.
        if (a.flag)
            o += "/" + a.kw;
        else if (!a.kw.empty())
            o += a.kw + "=" + dump(*a.value);
        else
            o += dump(*a.value);
    }
    return o;
}

std::string dump(const Expr& e) {
    switch (e.kind) {
        case EK::Int: {
            // Signed types show their signed value.
            std::string v;
            // The casts keep only the low bits of the type's width and reread them with its sign:
            // ival 0xFFFF prints as -1s for T_INT. The remaining types print all 64 bits as
            // unsigned, so 0xFFFF as T_UINT gives 65535us.
            switch (e.itype) {
                case T_BYTE: v = std::to_string(static_cast<uint8_t>(e.ival)); break;
                case T_INT: v = std::to_string(static_cast<int16_t>(e.ival)); break;
                case T_LONG: v = std::to_string(static_cast<int32_t>(e.ival)); break;
                case T_LONG64: v = std::to_string(static_cast<int64_t>(e.ival)); break;
                default: v = std::to_string(e.ival);
            }
            return v + type_tag(e.itype);
        }
        case EK::Real: {
            char buf[64];
            // 17 significant digits are enough to tell any two doubles apart, so 0.1 prints as
            // 0.10000000000000001d. The longest such number takes 24 characters, well within the
            // buffer.
            std::snprintf(buf, sizeof buf, "%.17g%s", e.dval, e.itype == T_DOUBLE ? "d" : "f");
            return buf;
        }
        case EK::Str: return quote(e.name);
        case EK::Var:
        case EK::SysVar: return e.name;
        case EK::Unary: return std::string("(") + op_name(e.op) + " " + dump(*e.kids[0]) + ")";
        case EK::Binary:
            return std::string("(") + op_name(e.op) + " " + dump(*e.kids[0]) + " " + dump(*e.kids[1]) + ")";
        case EK::Cond: return "(? " + dump(*e.kids[0]) + " " + dump(*e.kids[1]) + " " + dump(*e.kids[2]) + ")";
        case EK::ArrayLit: {
            std::string o = "[";
            for (size_t i = 0; i < e.kids.size(); ++i) o += (i ? " " : "") + dump(*e.kids[i]);
            return o + "]";
        }
        case EK::StructLit: {
            std::string o = e.name;
            // Adds a separator only once something has been written, so an anonymous structure
            // does not start with a space. Name P with tag X holding the T_INT 1 gives {P X:1s};
            // without the name it is {X:1s}.
            auto add = [&](const std::string& part) { o += (o.empty() ? "" : " ") + part; };
            for (auto& p : e.inherits) add("INHERITS " + p);
            // Tags and kids run in parallel, so there must be a kid for every tag.
            for (size_t i = 0; i < e.tags.size(); ++i) add(e.tags[i] + ":" + dump(*e.kids[i]));
            return "{" + o + "}";
        }
        case EK::Subscript: {
            std::string o = "(idx " + dump(*e.kids[0]);
            // A range without an upper bound prints "*" in its place, and a missing step prints
            // nothing: variable a from 2s to the end is "(idx a 2s:*)", and with step 3s "(idx a
            // 2s:*:3s)".
            for (auto& s : e.subs) {
                if (s.kind == Sub::All)
                    o += " *";
                else if (s.kind == Sub::Index)
                    o += " " + dump(*s.lo);
                else
                    o += " " + dump(*s.lo) + ":" + (s.hi ? dump(*s.hi) : "*") + (s.step ? ":" + dump(*s.step) : "");
            }
            return o + ")";
        }
        case EK::Field: return "(. " + dump(*e.kids[0]) + " " + e.name + ")";
        case EK::FieldIdx: return "(.() " + dump(*e.kids[0]) + " " + dump(*e.kids[1]) + ")";
        case EK::Deref: return "(* " + dump(*e.kids[0]) + ")";
        case EK::Call: return "(call " + e.name + dump_args(e.args) + ")";
        case EK::Method: return "(-> " + dump(*e.kids[0]) + " " + e.name + dump_args(e.args) + ")";
    }
    // Reached only for a kind outside the enumerators. Without a default label, compilers that
    // check enum switches can point out a newly added kind.
    return "?";
}

std::string dump(const Block& b) {
    std::string o;
    for (size_t i = 0; i < b.size(); ++i) o += (i ? " " : "") + dump(*b[i]);
    return o;
}

// The braces keep an empty body visible as {}.
static std::string body(const Block& b) { return "{" + dump(b) + "}"; }

std::string dump(const Stmt& s) {
    switch (s.kind) {
        case SK::Empty: return "(empty)";
        // has_op decides, since op is Add by default even in a plain assignment. Adding 1s to a in
        // place gives "(+= a 1s)", plain assignment "(= a 1s)".
        case SK::Assign:
            return std::string("(") + (s.has_op ? std::string(op_name(s.op)) + "=" : "=") + " " + dump(*s.target) +
                   " " + dump(*s.value) + ")";
        case SK::ProcCall: return "(pro " + s.name + dump_args(s.args) + ")";
        case SK::MethodCall: return "(pro-> " + dump(*s.target) + " " + s.name + dump_args(s.args) + ")";
        // has_else is tested instead of the block, so an else with no statements still shows as
        // "else {}".
        case SK::If:
            return "(if " + dump(*s.cond) + " " + body(s.body) + (s.has_else ? " else " + body(s.else_body) : "") + ")";
        case SK::For:
            return "(for " + dump(*s.target) + " " + dump(*s.from) + " " + dump(*s.to) +
                   (s.step ? " " + dump(*s.step) : "") + " " + body(s.body) + ")";
        case SK::Foreach:
            return "(foreach " + dump(*s.target) + " " + dump(*s.value) + (s.index ? " " + dump(*s.index) : "") + " " +
                   body(s.body) + ")";
        case SK::While: return "(while " + dump(*s.cond) + " " + body(s.body) + ")";
        // The condition follows the body, matching the order in which the loop runs them.
        case SK::Repeat: return "(repeat " + body(s.body) + " " + dump(*s.cond) + ")";
        case SK::Case:
        case SK::Switch: {
            // Both kinds have the same shape, so the opening word alone tells whether arms fall
            // through.
            std::string o = s.kind == SK::Case ? "(case " : "(switch ";
            o += dump(*s.value);
            for (auto& a : s.arms) o += " " + dump(*a.label) + ":" + body(a.body);
            if (s.has_else) o += " else:" + body(s.else_body);
            return o + ")";
        }
        case SK::Break: return "(break)";
        case SK::Continue: return "(continue)";
        case SK::Return: return s.value ? "(return " + dump(*s.value) + ")" : "(return)";
        case SK::Block: return "(begin " + body(s.body) + ")";
        case SK::Common: {
            std::string o = "(common " + s.name;
            for (auto& w : s.words) o += " " + w;
            return o + ")";
        }
        // The cancel form returns before target is read, so it needs none.
        case SK::Catch: return s.cancel ? "(catch /cancel)" : "(catch " + dump(*s.target) + ")";
        case SK::Exec: {
            std::string o = "(." + s.name;
            // Words are quoted here, unlike the names of a common block, so one containing spaces
            // still reads as a single word.
            for (auto& w : s.words) o += " " + quote(w);
            return o + ")";
        }
        case SK::RunBatch: return "(@ " + s.name + ")";
    }
    return "?";
}

}  // namespace zol::lang
