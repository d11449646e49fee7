// Parser: statements the system generates and the language's own forms, as
// syntax trees, and malformed input with the position of the fault.
#include <gtest/gtest.h>

#include "parser.h"

using namespace zol::lang;

namespace {

// Only the main program of the parse result is dumped, so routines defined in the source would not
// show up here. A SyntaxError from parse passes straight through to the caller, which has to catch
// it. Several statements come out as one line, separated by spaces.
std::string parse_main(const std::string& src) { return dump(parse(src).main); }

// One row of a table: source text and the exact dump expected for it. The comparison is on the
// whole string, so a change in the dump's spacing, case or number suffixes breaks rows in all the
// tables that use this type.
struct Case {
    const char* src;
    const char* tree;
};

// The try sits inside the loop, and both outcomes record non-fatal failures, so one bad row is
// reported and the rows after it still run. An exception of a type other than SyntaxError is not
// caught here and ends the test.
void check_table(const std::vector<Case>& cases) {
    for (auto& c : cases) {
        // Attaches the source text to a failure raised in this iteration; without it the message
        // would not say which row failed.
        SCOPED_TRACE(c.src);
        try {
            // parse_main returns a std::string, so the comparison with the char pointer is by
            // content, not by address.
            EXPECT_EQ(parse_main(c.src), c.tree);
        } catch (const SyntaxError& e) {
            ADD_FAILURE() << "syntax error: " << e.what();
        }
    }
}

}  // namespace

// Every statement template the system generates, filled with edge values.
TEST(Parser, GeneratedStatementTemplates) {
    // Names are upper-cased in the dump while quoted strings keep their case. Number suffixes give
    // the type, and a minus before a literal is folded in at that type's width: -1US becomes
    // 65535us and -128B becomes 128b. An unsuffixed literal is typed by its size before the sign
    // applies, so -2147483648 is ll although -2147483648L stays l, and -9223372036854775808 comes
    // out as the ull 9223372036854775808, because 2^64 - 2^63 is again 2^63. A method call used as
    // a statement dumps as pro->, one used as a value as ->.
    check_table({
        {"message,/reset", "(pro MESSAGE /RESET)"},
        {"RETALL", "(pro RETALL)"},
        {"RETALL & WIDGET_CONTROL, /RESET & CLOSE, /FORCE, /ALL & HEAP_GC, /VERBOSE ",
         "(pro RETALL) (pro WIDGET_CONTROL /RESET) (pro CLOSE /FORCE /ALL) (pro HEAP_GC /VERBOSE)"},
        {".FULL_RESET_SESSION", "(.FULL_RESET_SESSION)"},
        {"ENABLE_SYSRTN,'EXECUTE',/SPECIAL,/DISABLE", "(pro ENABLE_SYSRTN 'EXECUTE' /SPECIAL /DISABLE)"},
        {"ENABLE_SYSRTN,'ENABLE_SYSRTN',/DISABLE", "(pro ENABLE_SYSRTN 'ENABLE_SYSRTN' /DISABLE)"},
        {"BML$VAR$0 = OBJ_VALID(2147483647,/CAST)", "(= BML$VAR$0 (call OBJ_VALID 2147483647l /CAST))"},
        {"x = OBJ_VALID(-2147483648, /CAST)", "(= X (call OBJ_VALID -2147483648ll /CAST))"},
        {"BML$OBJ$1 = OBJ_NEW('ZOLFFNORLUN', EXTERNAL_WINDOW=-1, verbose=1, TMP$ARG$0, TMP$ARG$1)",
         "(= BML$OBJ$1 (call OBJ_NEW 'ZOLFFNORLUN' EXTERNAL_WINDOW=-1l VERBOSE=1l TMP$ARG$0 TMP$ARG$1))"},
        {"OPS$DML$ZOL$C0FFEE$VAR$3 = OPS$DML$ZOL$C0FFEE$OBJ$2->GetName(TMP$ARG$1)",
         "(= OPS$DML$ZOL$C0FFEE$VAR$3 (-> OPS$DML$ZOL$C0FFEE$OBJ$2 GETNAME TMP$ARG$1))"},
        {"BML$OBJ$1->Refresh", "(pro-> BML$OBJ$1 REFRESH)"},
        {"BML$OBJ$1->SetProperty, COLOR=TMP$ARG$0", "(pro-> BML$OBJ$1 SETPROPERTY COLOR=TMP$ARG$0)"},
        {"BML$OBJ$1->GetProperty, COLOR=BML$VAR$7", "(pro-> BML$OBJ$1 GETPROPERTY COLOR=BML$VAR$7)"},
        {"print, 'Object <MyCls> created using file: ',(routine_info('MyCls::init',/source,/func)).path",
         "(pro PRINT 'Object <MyCls> created using file: ' (. (call ROUTINE_INFO 'MyCls::init' /SOURCE /FUNC) PATH))"},
        {"OBJ_DESTROY, BML$OBJ$1 & DELVAR, BML$OBJ$1", "(pro OBJ_DESTROY BML$OBJ$1) (pro DELVAR BML$OBJ$1)"},
        {"o->OnMouseDown, -2147483648L, 2147483647L, -1US, 65535US, -32768S",
         "(pro-> O ONMOUSEDOWN -2147483648l 2147483647l 65535us 65535us -32768s)"},
        {"o->OnKeyboard, -128B, 255B, -1UL, -2147483648L, 0L, 0US, 1US, 65535US",
         "(pro-> O ONKEYBOARD 128b 255b 4294967295ul -2147483648l 0l 0us 1us 65535us)"},
        {"o->OnEnter", "(pro-> O ONENTER)"},
        {"o->OnWheel, 0L, -1L, 1L, 32768US", "(pro-> O ONWHEEL 0l -1l 1l 32768us)"},
        {"v = BYTE(-128)", "(= V (call BYTE -128l))"},
        {"v = FIX(-32768)", "(= V (call FIX -32768l))"},
        {"v = FLOAT(-2147483648L,0)", "(= V (call FLOAT -2147483648l 0l))"},
        {"v = DOUBLE(-9223372036854775808LL,0)", "(= V (call DOUBLE -9223372036854775808ll 0l))"},
        {"v = COMPLEX(FLOAT(-2147483648L,0),FLOAT(2147483647L,0))",
         "(= V (call COMPLEX (call FLOAT -2147483648l 0l) (call FLOAT 2147483647l 0l)))"},
        {"v = DCOMPLEX(DOUBLE(-9223372036854775808LL,0),DOUBLE(9223372036854775807LL,0))",
         "(= V (call DCOMPLEX (call DOUBLE -9223372036854775808ll 0l) (call DOUBLE 9223372036854775807ll 0l)))"},
        {"v = ULONG(-1)", "(= V (call ULONG -1l))"},
        {"v = LONG64(-9223372036854775808)", "(= V (call LONG64 9223372036854775808ull))"},
        {"v = ULONG64(18446744073709551615)", "(= V (call ULONG64 18446744073709551615ull))"},
        {"name = 'it''s a \"quote\"'", "(= NAME 'it''s a \"quote\"')"},
        {"name = ''", "(= NAME '')"},
        {"DEFSYSV, '!ZOLDT_SuperFancy', 0 & !ZOLDT_SuperFancy=!quiet & !quiet=1 & gmem_map, 'seg', "
         "9223372036854775807LL, /hidden & !quiet=!ZOLDT_SuperFancy ",
         "(pro DEFSYSV '!ZOLDT_SuperFancy' 0l) (= !ZOLDT_SUPERFANCY !QUIET) (= !QUIET 1l) "
         "(pro GMEM_MAP 'seg' 9223372036854775807ll /HIDDEN) (= !QUIET !ZOLDT_SUPERFANCY)"},
        {"gmem_write, 'seg', BML$VAR$1, /REPORT_NO_ERROR, /SCALAR_ONLY",
         "(pro GMEM_WRITE 'seg' BML$VAR$1 /REPORT_NO_ERROR /SCALAR_ONLY)"},
        {"BML$VAR$1 = gmem_read('seg')", "(= BML$VAR$1 (call GMEM_READ 'seg'))"},
        {"print, '' ", "(pro PRINT '')"},
        {"EXIT,/NO_CONFIRM", "(pro EXIT /NO_CONFIRM)"},
        {"WIDGET_PROCESS_EVENTS, /WHILE_MANAGED", "(pro WIDGET_PROCESS_EVENTS /WHILE_MANAGED)"},
        {"!ZOLDT_TempPrefValue = strtrim(pref_get('ZOL_PATH'),1)",
         "(= !ZOLDT_TEMPPREFVALUE (call STRTRIM (call PREF_GET 'ZOL_PATH') 1l))"},
        {"pref_set, 'ZOL_PATH', '+/a b:''c''', /commit", "(pro PREF_SET 'ZOL_PATH' '+/a b:''c''' /COMMIT)"},
        {".CONT", "(.CONT)"},
        {".STEP 2147483647", "(.STEP '2147483647')"},
        {".STEPOVER 1", "(.STEPOVER '1')"},
        {".OUT", "(.OUT)"},
        {"", ""},
    });
}

TEST(Parser, Literals) {
    // Byte literals wrap modulo 256 instead of failing: 300B is 300 - 256 = 44 and -5B is 256 - 5
    // = 251. Unsuffixed 2147483648 is one past the 32-bit maximum, so it widens to ll. A d serves
    // both as exponent and as double marker, making 1.5d-3 equal to 0.0015d. Negating 0.0 must
    // keep the sign. Double-quoted strings dump in single quotes with the doubled quote reduced to
    // one, and a semicolon within quotes does not start a comment.
    check_table({
        {"x = 255B + 0x7FFFs + 0o17L + 0xFFFFFFFFFFFFFFFFULL", "(= X (+ (+ (+ 255b 32767s) 15l) 18446744073709551615ull))"},
        {"x = 300B", "(= X 44b)"},
        {"x = -5B", "(= X 251b)"},
        {"x = 2147483648", "(= X 2147483648ll)"},
        {"x = -9223372036854775808LL", "(= X -9223372036854775808ll)"},
        {"x = -1ULL", "(= X 18446744073709551615ull)"},
        {"x = 1.5 + 2.5d + 1e3 + 1.5d-3 + .5 + 1d", "(= X (+ (+ (+ (+ (+ 1.5f 2.5d) 1000f) 0.0015d) 0.5f) 1d))"},
        {"x = -0.0", "(= X -0f)"},
        {"x = \"say \"\"hi\"\"\" + 'a;b'", "(= X (+ 'say \"hi\"' 'a;b'))"},
    });
}

TEST(Parser, ExpressionsAndPrecedence) {
    // Power binds tighter than the unary minus, so -2^2 keeps an outer neg and gives -4, not the 4
    // that folding the sign into the literal would give. Power also groups to the right: 2^3^2 is
    // 2^9 = 512 rather than 8^2 = 64. MOD shares the level of * and groups to the left. A star
    // means product, dereference or a whole subscript range depending on where it stands. Eight
    // subscripts are the most accepted; the error table holds the row with nine.
    check_table({
        {"x = -2^2", "(= X (neg (^ 2l 2l)))"},
        {"x = 2^3^2", "(= X (^ 2l (^ 3l 2l)))"},
        {"x = a + b * c mod d", "(= X (+ A (MOD (* B C) D)))"},
        {"x = a eq b and c lt d or not e", "(= X (OR (AND (EQ A B) (LT C D)) (NOT E)))"},
        {"x = a && b || ~c", "(= X (|| (&& A B) (~ C)))"},
        {"x = a gt 0 ? 'pos' : a lt 0 ? 'neg' : 'zero'", "(= X (? (GT A 0l) 'pos' (? (LT A 0l) 'neg' 'zero')))"},
        {"x = [[1,2],[3,4]]", "(= X [[1l 2l] [3l 4l]])"},
        {"x = a[*, 1:*, 0:10:2, i]", "(= X (idx A * 1l:* 0l:10l:2l I))"},
        {"x = a[0,1,2,3,4,5,6,7]", "(= X (idx A 0l 1l 2l 3l 4l 5l 6l 7l))"},
        {"x = s.tag[3].inner.(2)", "(= X (.() (. (idx (. S TAG) 3l) INNER) 2l))"},
        {"x = *p + *(q.next)", "(= X (+ (* P) (* (. Q NEXT))))"},
        {"x = (*p).field", "(= X (. (* P) FIELD))"},
        {"x = o->get(1, /all, n=5)->next()", "(= X (-> (-> O GET 1l /ALL N=5l) NEXT))"},
        {"x = {point, x:1, y:2.5}", "(= X {POINT X:1l Y:2.5f})"},
        {"x = {a:1, b:{c:'z'}}", "(= X {A:1l B:{C:'z'}})"},
        {"x = {point}", "(= X {POINT})"},
        {"s = {child, INHERITS parent, extra:0L}", "(= S {CHILD INHERITS PARENT EXTRA:0l})"},
        {"x = f()", "(= X (call F))"},
    });
}

TEST(Parser, Statements) {
    // A single statement and a BEGIN block give the same braces in the tree, so later stages need
    // not tell them apart. ELSE may follow ENDIF, and a plain END closes a block as well as the
    // specific form. A comment runs to the end of the line and swallows an ampersand, so b = 2
    // vanishes, whereas a comment after the continuation mark leaves the statement open for the
    // next line. Empty statements between ampersands leave no node, but an empty SWITCH branch
    // stays as {}.
    check_table({
        {"a[1:2, *] = 0 & s.t = 1 & *p = 2 & (*p).x = 3 & !path = 'x' & a += 1",
         "(= (idx A 1l:2l *) 0l) (= (. S T) 1l) (= (* P) 2l) (= (. (* P) X) 3l) (= !PATH 'x') (+= A 1l)"},
        {"if a then b = 1 else b = 2", "(if A {(= B 1l)} else {(= B 2l)})"},
        {"if a then print, 1 else print, 2", "(if A {(pro PRINT 1l)} else {(pro PRINT 2l)})"},
        {"if a then begin\n b = 1\nendif else begin\n b = 2\nendelse",
         "(if A {(= B 1l)} else {(= B 2l)})"},
        {"for i=0,9 do s = s + i", "(for I 0l 9l {(= S (+ S I))})"},
        {"for i = 10, 0, -2 do begin\n print, i\n if i eq 4 then break\nendfor",
         "(for I 10l 0l -2l {(pro PRINT I) (if (EQ I 4l) {(break)})})"},
        {"foreach v, list, k do print, k, v", "(foreach V LIST K {(pro PRINT K V)})"},
        {"while n gt 0 do n = n - 1", "(while (GT N 0l) {(= N (- N 1l))})"},
        {"repeat n = n + 1 until n ge 10", "(repeat {(= N (+ N 1l))} (GE N 10l))"},
        {"case x of\n 1: print, 'one'\n 'two': begin\n  y = 2\n end\n else: y = 0\nendcase",
         "(case X 1l:{(pro PRINT 'one')} 'two':{(= Y 2l)} else:{(= Y 0l)})"},
        {"switch x of\n 1:\n 2: y = 2\nendswitch", "(switch X 1l:{} 2l:{(= Y 2l)})"},
        {"begin\n a = 1 & continue\nend", "(begin {(= A 1l) (continue)})"},
        {"common shared, a, b", "(common SHARED A B)"},
        {"catch, err & catch, /cancel", "(catch ERR) (catch /cancel)"},
        {"return & return, x + 1", "(return) (return (+ X 1l))"},
        {"x = 1 + $ ; continued\n 2", "(= X (+ 1l 2l))"},
        {"a = 1 ; comment & b = 2", "(= A 1l)"},
        {".compile a.pro, 'b c.pro'", "(.COMPILE 'a.pro' 'b c.pro')"},
        {"@setup.zol", "(@ setup.zol)"},
        {"x = 1 &  & y = 2", "(= X 1l) (= Y 2l)"},
    });
}

TEST(Parser, RoutinesAndMethods) {
    // Two routines followed by main code with its own END. The line breaks matter, since the
    // checks below count lines from the top of this whole text.
    const char* src =
        "pro hello, a, b, VERBOSE=verb, count=n\n"
        "  print, a\n"
        "end\n"
        "function Point::Init, x, _extra=e\n"
        "  self->Base::Init, x\n"
        "  return, 1\n"
        "end\n"
        "print, 'main'\n"
        "end\n";
    // The second argument is the file name that the source locations carry, held through a shared
    // pointer.
    Program p = parse(src, std::make_shared<const std::string>("t.pro"));
    // Fatal on purpose: with fewer routines the indexing below would run past the end of the
    // vector.
    ASSERT_EQ(p.routines.size(), 2u);
    EXPECT_EQ(p.routines[0]->name, "HELLO");
    EXPECT_FALSE(p.routines[0]->is_function);
    EXPECT_EQ(p.routines[0]->params, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(p.routines[0]->kwparams.size(), 2u);
    // A keyword parameter has two names: the keyword the caller writes and the variable it is
    // bound to inside the routine. For count=n these are COUNT and N.
    EXPECT_EQ(p.routines[0]->kwparams[0].keyword, "VERBOSE");
    EXPECT_EQ(p.routines[0]->kwparams[1].var, "N");
    EXPECT_EQ(p.routines[0]->end_line, 3);
    EXPECT_EQ(p.routines[1]->name, "POINT::INIT");
    EXPECT_TRUE(p.routines[1]->is_function);
    // The qualified method name stays one name in the tree, with the class prefix joined by the
    // double colon.
    EXPECT_EQ(dump(p.routines[1]->body), "(pro-> SELF BASE::INIT X) (return 1l)");
    // Counted in the whole source and not from the routine's header: three lines of HELLO, the
    // FUNCTION line, then this statement.
    EXPECT_EQ(p.routines[1]->body[0]->loc.line, 5);
    EXPECT_EQ(*p.routines[1]->body[0]->loc.file, "t.pro");
    // The END closing the main code leaves no node, and the routines do not leak into main.
    EXPECT_EQ(dump(p.main), "(pro PRINT 'main')");
}

// Malformed input: the error says what is wrong and where.
TEST(Parser, ErrorsNameTheColumn) {
    // One malformed source with the expected message and position. The message is compared in
    // full, so rewording an error in the parser means changing its row here.
    struct Bad {
        const char* src;
        const char* message;
        // Both count from 1. An error at the end of a line points one past its last character: x =
        // 1 + has seven characters and reports column 8. Input ending in a newline reports the
        // empty line after it, so an unclosed BEGIN with two lines of text fails at 3, 1. A line
        // of 0 marks a row whose message and position are not compared.
        int line, col;
    } cases[] = {
        {"x = 'abc", "string without its closing quote", 1, 5},
        {"x = 1 +", "expected an expression, found the end of the line", 1, 8},
        {"x = (1 + 2", "expected ')', found the end of the line", 1, 11},
        {"x = a[0,1,2,3,4,5,6,7,8]", "more than 8 subscripts", 1, 23},
        {"x = 18446744073709551616", "integer literal out of the 64-bit range", 1, 5},
        {"x = 0o19", "digit 9 in an octal number", 1, 8},
        {"x = 12abc", "malformed number", 1, 5},
        {"x = 0x", "hexadecimal number without digits", 1, 5},
        {"x = 1 $ y", "text after the continuation mark '$'", 1, 9},
        {"x = 1 $", "the continuation mark '$' ends the input", 1, 7},
        {"f(1) = 2", "this expression cannot be assigned to", 1, 1},
        {"(a) = 2", "this expression cannot be assigned to", 1, 2},
        {"f(1)", "a function call is not a statement; assign its result or call a procedure", 1, 5},
        {"x = o->m + 1", "a method called in an expression needs parentheses", 1, 8},
        {"print, 1,", "an argument is missing after ','", 1, 10},
        {"x = f(1,)", "an argument is missing", 1, 9},
        {"if a then", "a statement is missing here", 1, 10},
        {"if a b = 1", "expected 'THEN', found 'B'", 1, 6},
        {"for i=0 do x=1", "expected ',', found 'DO'", 1, 9},
        {"begin\n x = 1\n", "BEGIN without its END", 3, 1},
        {"if a then begin\n x = 1\nendwhile", "'ENDWHILE' closes a block opened as 'ENDIF'", 3, 1},
        {"endif", "'ENDIF' without its opening statement", 1, 1},
        {"x = [ ]", "an array needs at least one element", 1, 7},
        {"x = {a:1, a:2}", "tag A appears twice", 1, 11},
        {"x = 1 # 2", "unexpected character '#'", 1, 7},
        {"print, 1 2", "expected the end of the statement, found a number", 1, 10},
        {"x = a eq", "expected an expression, found the end of the line", 1, 9},
        {"for = 1", "'FOR' ...", 0, 0},
        {"pro p\n x = 1\n", "routine P has no END", 3, 1},
        {"x = 1\n  y = 'unterminated", "string without its closing quote", 2, 7},
        {"case x of\n 1: y=1\n", "CASE without its END", 3, 1},
        {"catch, /foo", "CATCH accepts only /CANCEL", 1, 12},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.src);
        try {
            parse(c.src);
            // Reached only when parse returns normally, which means that malformed input was
            // accepted.
            ADD_FAILURE() << "parsed";
        } catch (const SyntaxError& e) {
            if (c.line == 0) continue;  // only that it fails
            // The bare field holds the message without its position, while the text from what()
            // must also name the column, as checked last.
            EXPECT_EQ(e.bare, c.message);
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.col, c.col);
            EXPECT_NE(std::string(e.what()).find("column " + std::to_string(c.col)), std::string::npos);
        }
    }
}

// Deep nesting is refused, not a stack overflow.
TEST(Parser, DeepNestingIsAnError) {
    // Each of these openers can directly contain itself, so each drives the nesting by itself. A
    // depth limit has to count on all four paths.
    for (const std::string& open : {std::string("("), std::string("-"), std::string("["), std::string("*")}) {
        // Nothing is closed, so for the brackets the limit must act on the way down, before a
        // missing closer could be reported. The runs of minus and star need no closer, so there
        // depth is the only ground for refusal.
        std::string src = "x = " + std::string(100000, open[0]) + "1";
        try {
            parse(src);
            ADD_FAILURE() << "parsed";
        } catch (const SyntaxError& e) {
            EXPECT_EQ(e.bare, "expression or block nested too deeply");
        }
    }
    std::string ifs;
    // Each IF becomes the body of the one before it, which nests statements rather than
    // expressions. The result is about a million characters on one line.
    for (int i = 0; i < 100000; ++i) ifs += "if 1 then ";
    // Only the exception type is checked here, not the message.
    EXPECT_THROW(parse(ifs + "x = 1"), SyntaxError);
    // Reasonable depths parse.
    EXPECT_NO_THROW(parse("x = " + std::string(50, '(') + "1" + std::string(50, ')')));
}
