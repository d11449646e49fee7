// Syntax tree of the Zol language.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zol::lang {

// Where a node came from. `file` is shared by every node of one source so the
// debugger can name it without copying.
struct Loc {
    std::shared_ptr<const std::string> file;  // null for statements typed or executed as text
    int line = 0;
    int col = 0;
};

// Type codes of literals; the same numbers as the value model's type codes.
enum TypeCode : uint8_t {
    T_UNDEF = 0, T_BYTE = 1, T_INT = 2, T_LONG = 3, T_FLOAT = 4, T_DOUBLE = 5, T_COMPLEX = 6,
    T_STRING = 7, T_STRUCT = 8, T_DCOMPLEX = 9, T_PTR = 10, T_OBJREF = 11, T_UINT = 12,
    T_ULONG = 13, T_LONG64 = 14, T_ULONG64 = 15,
};

enum class Op : uint8_t {
    // binary, elementwise
    Add, Sub, Mul, Div, Mod, Pow, Eq, Ne, Lt, Le, Gt, Ge, And, Or, Xor,
    // short-circuit logical
    LAnd, LOr,
    // unary
    Neg, Plus, Not, LNot,
};
const char* op_name(Op op);

enum class EK : uint8_t {
    Int,        // ival holds the bits, itype the type
    Real,       // dval, itype T_FLOAT or T_DOUBLE
    Str,        // name holds the text
    Var,        // name; slot filled by the resolver (-1 = not resolved)
    SysVar,     // name with its '!'
    Unary,      // op, kids[0]
    Binary,     // op, kids[0], kids[1]
    Cond,       // kids: cond, then, else
    ArrayLit,   // kids: elements (nested ArrayLit builds higher dimensions)
    StructLit,  // name: structure name or empty; tags/kids; inherits: parents
    Subscript,  // kids[0] target, subs: one per dimension
    Field,      // kids[0] target, name tag
    FieldIdx,   // kids[0] target, kids[1] tag index expression: s.(i)
    Deref,      // kids[0] pointer
    Call,       // name; args
    Method,     // kids[0] object, name method (may be CLASS::M), args
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;

// One argument of a call: positional (kw empty), /KW (flag) or KW=value.
struct Arg {
    std::string kw;
    bool flag = false;
    ExprP value;
    Loc loc;
};

// One dimension of a subscript.
struct Sub {
    enum Kind : uint8_t { Index, All, Range } kind = Index;
    ExprP lo, hi, step;  // Range: hi null means '*' (to the end); step null means 1
};

struct Expr {
    EK kind;
    Op op = Op::Add;
    uint8_t itype = 0;
    bool paren = false;  // written in parentheses: never an lvalue or a by-reference argument
    int slot = -1;
    uint64_t ival = 0;
    double dval = 0;
    std::string name;
    Loc loc;
    std::vector<ExprP> kids;
    std::vector<Arg> args;
    std::vector<Sub> subs;
    std::vector<std::string> tags;      // StructLit tag names, in order
    std::vector<std::string> inherits;  // StructLit INHERITS names
    // Evaluator caches: resolved call target and anonymous structure layout.
    mutable const void* cache = nullptr;
    mutable unsigned cache_gen = 0;
    mutable uint8_t cache_kind = 0;
    explicit Expr(EK k, Loc l) : kind(k), loc(std::move(l)) {}
};

enum class SK : uint8_t {
    Empty,
    Assign,      // target, value; op set for compound forms (a += b)
    ProcCall,    // name, args
    MethodCall,  // target: object expression, name: method, args
    If,          // cond, body[0] then, else_body
    For,         // var target, from, to, step(optional), body
    Foreach,     // target element var, value: array, index var (optional), body
    While,       // cond, body
    Repeat,      // body, cond
    Case,        // value, cases, else
    Switch,      // same shape as Case, falls through
    Break,
    Continue,
    Return,      // value optional
    Block,       // body
    Common,      // name block, names
    Catch,       // target: error variable; cancel flag
    Exec,        // executive command: name, words
    RunBatch,    // @file
};

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
using Block = std::vector<StmtP>;

struct CaseArm {
    ExprP label;
    Block body;
};

struct Stmt {
    SK kind;
    bool has_op = false;  // compound assignment
    bool cancel = false;  // CATCH, /CANCEL
    bool has_else = false;
    Op op = Op::Add;
    Loc loc;
    std::string name;
    ExprP target, value, cond, from, to, step, index;
    std::vector<Arg> args;
    Block body, else_body;
    std::vector<CaseArm> arms;
    std::vector<std::string> words;  // Common member names; executive command arguments
    mutable const void* cache = nullptr;
    mutable unsigned cache_gen = 0;
    mutable uint8_t cache_kind = 0;
    explicit Stmt(SK k, Loc l) : kind(k), loc(std::move(l)) {}
};

struct Routine {
    std::string name;        // upper case; CLASS::METHOD for methods
    bool is_function = false;
    std::vector<std::string> params;  // positional parameter names, upper case
    struct KwParam {
        std::string keyword;  // upper case
        std::string var;      // upper case
    };
    std::vector<KwParam> kwparams;
    Block body;
    Loc loc;
    int end_line = 0;
    std::string source;  // the routine's text, for the debugger and ROUTINE_INFO
    // Filled by the resolver: every local variable of the routine, parameters first.
    std::vector<std::string> locals;
};
using RoutineP = std::shared_ptr<Routine>;

// What one source (a file or a line) holds.
struct Program {
    std::vector<RoutineP> routines;
    Block main;  // statements outside routines
};

// Text forms used by the tests and the debugger.
std::string dump(const Expr& e);
std::string dump(const Stmt& s);
std::string dump(const Block& b);

}  // namespace zol::lang
