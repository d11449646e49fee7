// Private tag values, COPYTAGS and ENUMERATETAGS through the real zol
// program, with fixtures made by dump2dcm and dcmodify and files read back by
// dcmdump and pydicom.
#include "files_fixture.h"

#include <dicomtest/peer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace dcmkit_test;

namespace {

// Shared head of the fixtures. Lines end in a newline so tests can append further dump lines, even
// ones with lower tags such as (0008,0008), because dump2dcm inserts elements in tag order. The =
// form names a UID that dump2dcm looks up; brackets hold a literal value.
const char kBase[] = "(0008,0016) UI =CTImageStorage\n"
                     "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.90]\n"
                     "(0008,0060) CS [CT]\n"
                     "(0010,0010) PN [Doe^John]\n";

// Fixture that ties three views of one file together: make() builds input from text, runZol() runs
// a script on it in its own process, and dump() and pydicom() read the result back with
// independent programs. Paths go through path(), so a name used twice in one test means the same
// file.
class DcmkitPrivate : public DcmkitFiles {
protected:
    // A file made by dump2dcm from dump lines.
    std::string make(const std::string &name, const std::string &lines, const std::vector<std::string> &opts = {})
    {
        // The text stays beside the result as name.dump. A second make() with the same name
        // overwrites both files.
        writeFile(path(name + ".dump"), lines);
        std::vector<std::string> argv = {"dump2dcm"};
        // Options go before the two file names. The one used here is +l, dump2dcm's maximum line
        // length, which a fixture needs when one element's line is longer than the default 4096
        // characters.
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.push_back(path(name + ".dump"));
        argv.push_back(path(name));
        std::string out;
        // ASSERT needs a function returning void, so a failed conversion is recorded here and the
        // path is still returned. The tool's output goes into the failure message.
        EXPECT_EQ(0, peer::run(argv, &out)) << out;
        return path(name);
    }
    // The exit status is dropped, so a failing tool shows up through output that doesn't match
    // what the caller expects. Where success itself matters, the tests call peer::run and check
    // for 0.
    std::string tool(const std::vector<std::string> &argv)
    {
        std::string out;
        peer::run(argv, &out);
        return out;
    }
    std::vector<std::string> dump(const std::string &file) { return rawLines(tool({"dcmdump", "-q", file})); }
    // Evaluates a Python expression with the dataset as d. Path and expression are pasted into the
    // source, the path in single quotes, so it can't contain a quote itself. print adds a newline,
    // which is why the expected strings end in \n.
    std::string pydicom(const std::string &file, const std::string &expr)
    {
        return tool({"/usr/bin/python3", "-c",
                     "import pydicom; d = pydicom.dcmread('" + file + "'); print(" + expr + ")"});
    }
    // Runs a failing call; true when the message came and the script stopped there.
    void expectError(const std::string &setup, const std::string &call, const std::string &message)
    {
        // Most setups clone into out.dcm, and this clears the one left by an earlier call. A
        // missing file is no error for remove.
        std::filesystem::remove(path("out.dcm"));
        // The PRINT is a sentinel: it reaches stdout only if the call returns. A setup that fails
        // would suppress it too, so the message check is what ties the stop to the intended call.
        ZolRun r = runZol(*root, setup + call + "\nPRINT, 'returned'");
        EXPECT_TRUE(has(r.err, message)) << call << "\n" << r.err;
        EXPECT_FALSE(has(r.out, "returned")) << call;
    }
};

// Substring match within single lines, so a prefix such as "(0009," tests for a whole group at
// once. An empty list gives false.
bool dumpHas(const std::vector<std::string> &lines, const std::string &part)
{
    for (const std::string &l : lines)
        if (has(l, part))
            return true;
    return false;
}

// Each VR family written under a creator code, committed, and read back in
// the type of its VR by a new process, by dcmdump and by pydicom.
TEST_F(DcmkitPrivate, ValuesOfEveryFamilyReadBackInTheirType)
{
    std::string file = path("made.dcm");
    // One row per VR, driving the write script, the read script and the pydicom check. The read
    // type follows the VR and not the type written: DS is given numbers but reads as text (7), and
    // AT takes one ULONG holding group and element, 1048608 = 0x00100020, which pydicom shows as
    // (0010, 0020). OW [1, 2, -1] becomes the little-endian bytes 01 00 02 00 ff ff.
    struct Case {
        // elem is two hex digits, used as a string in the script and after 0x in Python. value is
        // script source, so text carries its own quotes and numbers their type suffix.
        const char *elem, *vr, *value;
        int type;           // SIZE(/TYPE) of GETPRIVATEVALUE
        const char *printed; // PRINT of it
        const char *py;      // pydicom's value
    } cases[] = {
        {"01", "LO", "'hello'", 7, "hello", "hello"},
        {"02", "CS", "['A', 'B']", 7, "A B", "['A', 'B']"},
        {"03", "DS", "[1.5, 2.25]", 7, "1.5 2.25", "[1.5, 2.25]"},
        {"04", "SS", "-3", 2, "-3", "-3"},
        {"05", "US", "[1, 65535]", 12, "1 65535", "[1, 65535]"},
        {"06", "SL", "-70000L", 3, "-70000", "-70000"},
        {"07", "UL", "4000000000UL", 13, "4000000000", "4000000000"},
        {"08", "FL", "[1.5, 2.5]", 4, "1.5 2.5", "[1.5, 2.5]"},
        {"09", "FD", "[0.5D, -0.25D]", 5, "0.5 -0.25", "[0.5, -0.25]"},
        {"0a", "AT", "1048608UL", 13, "1048608", "(0010, 0020)"},
        {"0b", "OB", "BYTE([1, 2, 3, 4])", 1, "1 2 3 4", "b'\\x01\\x02\\x03\\x04'"},
        {"0c", "OW", "[1, 2, -1]", 2, "1 2 -1", "b'\\x01\\x00\\x02\\x00\\xff\\xff'"},
        {"0d", "UT", "'a long text'", 7, "a long text", "a long text"},
        {"0e", "PN", "'Roe^Richard'", 7, "Roe^Richard", "Roe^Richard"},
    };
    std::string script = "o = OBJ_NEW('ZOLFFNORLUN', '" + file + "', CREATE=1, SOP_CLASS='CTImageStorage')\n";
    // All rows use one code and group, so the first call has to create the block and the later
    // ones have to find it again.
    for (const Case &c : cases)
        script += std::string("o->SETPRIVATEVALUE, 'ACME 1.0', '0029', '") + c.elem + "', '" + c.vr + "', " +
                  c.value + "\n";
    // Same group and element number as the first row but another code, so the two values can
    // coexist only if each code has its own block. COMMIT must come before the script ends, since
    // the next process reads the file from disk.
    script += "o->SETPRIVATEVALUE, 'OTHER', '0029', '01', 'LO', 'second'\no->COMMIT\n";
    // The text appears only if each SETPRIVATEVALUE and the COMMIT returned. The test stops here
    // otherwise, as the rest needs the file.
    ZolRun r = runZol(*root, script + "PRINT, 'written'");
    ASSERT_TRUE(has(r.out, "written")) << r.err;

    script = "o = OBJ_NEW('ZOLFFNORLUN', '" + file + "')\n";
    for (const Case &c : cases)
        script += std::string("v = o->GETPRIVATEVALUE('ACME 1.0', '0029', '") + c.elem + "')\nPRINT, o->GETPRIVATEVR('ACME 1.0', '0029', '" + c.elem + "'), SIZE(v, /TYPE)\nPRINT, v\n";
    script += "PRINT, o->GETPRIVATEVALUE('OTHER', '0029', '01')\n";
    r = runZol(*root, script);
    std::vector<std::string> lines = splitLines(r.out);
    // 14 rows give 28 lines plus one for OTHER, 29 in all. A missing or wrapped line would shift
    // the pairs, and the indexing below relies on the count.
    ASSERT_EQ(2 * (sizeof cases / sizeof cases[0]) + 1, lines.size()) << r.out << r.err;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(std::string(c.vr) + " " + std::to_string(c.type), lines[2 * i]) << c.elem;
        EXPECT_EQ(c.printed, lines[2 * i + 1]) << c.elem;
        // private_block finds the block by its creator code and adds the element number, so 0x0a
        // resolves to (0029,100a). This checks the block layout as well as the value.
        EXPECT_EQ(std::string(c.py) + "\n",
                  pydicom(file, std::string("d.private_block(0x0029, 'ACME 1.0')[0x") + c.elem + "].value"))
            << c.elem;
    }
    EXPECT_EQ("second", lines.back());
    // One block per code: the second code took the next slot.
    std::vector<std::string> d = dump(file);
    // A creator in (0029,00xx) reserves the elements (0029,xx00) to (0029,xxff). ACME 1.0 sits in
    // 0010 and owns 10xx; OTHER sits in 0011, so its element 01 is (0029,1101).
    EXPECT_TRUE(dumpHas(d, "(0029,0010) LO [ACME 1.0]")) << r.err;
    EXPECT_TRUE(dumpHas(d, "(0029,0011) LO [OTHER]"));
    EXPECT_TRUE(dumpHas(d, "(0029,1101) LO [second]"));
    // A third creator element would mean that one of the repeated writes had opened a new block
    // instead of reusing its own.
    EXPECT_FALSE(dumpHas(d, "(0029,0012)"));
    EXPECT_TRUE(dumpHas(d, "(0029,0000) UL"));
}

// QUERYPRIVATEVALUE's states and the refusals of the readers and writers.
TEST_F(DcmkitPrivate, StatesAndRefusals)
{
    // Group 0009 has a text and a two-valued element, while 03 and 04 are absent. In group 0011
    // the creator is stored with a trailing blank, yet the script looks it up as 'ACME 1.0'.
    std::string file = make("priv.dcm", std::string(kBase) + "(0009,0010) LO [ACME 1.0]\n"
                                                            "(0009,1001) LO [hello]\n"
                                                            "(0009,1002) US 7\\8\n"
                                                            "(0011,0010) LO [ACME 1.0 ]\n"
                                                            "(0011,1001) SH [blank padded]\n");
    // Each run edits a clone in out.dcm, so the fixture keeps its values and the many scripts
    // below can all start from the same state.
    std::string open = "o = OBJ_NEW('ZOLFFNORLUN', '" + path("out.dcm") + "', CLONE='" + file + "')\n";
    // One script, because the later queries depend on the earlier edits: 03 and 04 are queried
    // after /CLEAR and /REMOVE, and the last queries follow the removal of the whole 0009 block.
    ZolRun r = runZol(*root, open + "PRINT, o->QUERYPRIVATEVALUE('ACME 1.0', '0009', '01'), "
                                    "o->QUERYPRIVATEVALUE('ACME 1.0', '0009', '03'), "
                                    "o->QUERYPRIVATEVALUE('NOBODY', '0009', '01'), "
                                    "o->QUERYPRIVATEVALUE('ACME 1.0', '0010', '10')\n"
                                    "o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '03', 'LO', /CLEAR\n"
                                    "o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '04', 'LO', /REMOVE\n"
                                    "PRINT, o->QUERYPRIVATEVALUE('ACME 1.0', '0009', '03'), "
                                    "o->QUERYPRIVATEVALUE('ACME 1.0', '0009', '04')\n"
                                    "PRINT, o->GETPRIVATEVALUE('ACME 1.0', '0011', '01')\n"
                                    "PRINT, o->GETPRIVATEVALUECOUNT('ACME 1.0', '0009', '02'), "
                                    "o->GETPRIVATEVALUELENGTH('ACME 1.0', '0009', '02'), "
                                    "o->GETPRIVATEVALUELENGTH('ACME 1.0', '0009', '01', VALUEINDEX=1)\n"
                                    "o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '00', 'LO', /BLOCKREMOVE\n"
                                    "PRINT, o->QUERYPRIVATEVALUE('ACME 1.0', '0009', '01'), "
                                    "o->QUERYPRIVATEVALUE('ACME 1.0', '0011', '01')\n"
                                    "o->COMMIT");
    // State 2 is an element with a value; 0 covers an absent element, an unknown code and the
    // public group 0010. Absent elements given /CLEAR or /REMOVE both show 1. The two US values
    // take 4 bytes, and value 1 of element 01, counted from 1, is 'hello' with length 5.
    EXPECT_EQ((std::vector<std::string>{"2 0 0 0", "1 1", "blank padded", "2 4 5", "0 2"}), splitLines(r.out))
        << r.err;
    // The block and every element of it are gone; the other group's block stays.
    std::vector<std::string> d = dump(path("out.dcm"));
    // The prefix also covers the creator element (0009,0010), so a block emptied but still
    // reserved would fail here.
    EXPECT_FALSE(dumpHas(d, "(0009,"));
    EXPECT_TRUE(dumpHas(d, "(0011,1001) SH [blank padded]"));

    // message is matched as a substring, so an entry may stop before a part that isn't pinned
    // down, as the one ending in "0009, " does. The near misses sit on both sides of the required
    // lengths: groups of 3 and 5 characters, elements of 1 and 3. VALUEINDEX=3 is one past the two
    // values of element 02.
    struct Bad {
        std::string call, message;
    } bad[] = {
        {"x = o->GETPRIVATEVALUE('ACME 1.0', '0010', '10')",
         "Error: Unable to read private tag. Try using GetValue on this private tag. (code/grp/elem/verr) , ACME 1.0, "
         "0010, 10"},
        {"x = o->GETPRIVATEVALUE('ACME 1.0', '0009', '03')",
         "Error: Unable to read private tag. Try using GetValue on this private tag. (code/grp/elem/verr) , ACME 1.0, "
         "0009, 03"},
        {"x = o->GETPRIVATEVALUE('NOBODY', '0009', '01')",
         "Error: Failed to get value count for (code/grp/elem/err) , NOBODY, 0009, 01"},
        {"x = o->GETPRIVATEVALUE('ACME 1.0', '009', '01')",
         "Error: Invalid Group param...must be a string with exactly 4 chars."},
        {"x = o->GETPRIVATEVALUE('ACME 1.0', '00090', '01')",
         "Error: Invalid Group param...must be a string with exactly 4 chars."},
        {"x = o->GETPRIVATEVR('ACME 1.0', '0009', '1')",
         "Error: Invalid Element param...must be a string with exactly 2 chars."},
        {"x = o->GETPRIVATEVALUECOUNT('ACME 1.0', '0009', '001')",
         "Error: Invalid Element param...must be a string with exactly 2 chars."},
        {"x = o->QUERYPRIVATEVALUE('', '0009', '01')", "Error: Invalid Private Code param...must be a string."},
        {"x = o->QUERYPRIVATEVALUE(9, '0009', '01')", "Error: Invalid Private Code param...must be a string."},
        {"x = o->GETPRIVATEVALUELENGTH('ACME 1.0', '0009', '02', VALUEINDEX=3)",
         "Error: Failed - value index greater than value count in tag (code/grp/elem) , ACME 1.0, 0009, 02"},
        {"o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '00', 'US', /BLOCKREMOVE",
         "Error: BlockRemove can only be used on the first tag that starts a private block (code/grp/elem) , ACME "
         "1.0, 0009, 00"},
        {"o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '00', 'LO', /BLOCKREMOVE, /REMOVE",
         "Error: Invalid keyword combination, blockremove and remove keywords are mutually exclusive."},
        {"o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '00', 'LO', /BLOCKREMOVE, /CLEAR",
         "Error: Invalid keyword combination, clear and remove keywords are mutally exclusive."},
        {"o->SETPRIVATEVALUE, 'NOBODY', '0009', '00', 'LO', /BLOCKREMOVE",
         "Error: Failed to delete private block (code/grp/err) , NOBODY, 0009, "},
        {"o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '01', 'LO'", "Error: Failed to set value, arguments are missing."},
        {"o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '01', 'LOX', 1",
         "Error: Invalid VR...must be a string with exactly 2 chars."},
    };
    // An error ends the script, so each call needs its own process and its own clone. Order in the
    // table therefore doesn't matter.
    for (const Bad &b : bad)
        expectError(open, b.call, b.message);

    // Creator codes are LO: at most 64 characters, no backslash. A refused
    // code adds no block; 64 characters are written whole.
    const std::string code64(64, 'C'), code65(65, 'C'), code80(80, 'C');
    // 65 is the first length past the limit. The backslash separates values in LO, so A\B would be
    // stored as two values and could not name one block.
    for (const std::string &code : {code65, code80, std::string("A\\B")})
        expectError(open, "o->SETPRIVATEVALUE, '" + code + "', '0009', '10', 'LO', 'x'",
                    "Error: Failed to add private block (code/grp/elem/err) , " + code + ", 0009, 10, ");
    // Group 0013 has no block in the fixture, so the creator must land in the first slot,
    // (0013,0010).
    r = runZol(*root, open + "o->SETPRIVATEVALUE, '" + code64 + "', '0013', '10', 'LO', 'x'\no->COMMIT");
    EXPECT_TRUE(dumpHas(dump(path("out.dcm")), "(0013,0010) LO [" + code64 + "]")) << r.err;
    EXPECT_EQ(code64 + "\n", pydicom(path("out.dcm"), "d[0x00130010].value"));

    // SQ and UN are refused before anything changes: the element keeps its
    // values and no block is made for a new code.
    for (const char *vr : {"SQ", "sq", "UN"}) {
        // UN has a message of its own, while SQ and sq share one, which shows that the VR is
        // recognised in either case.
        std::string message = vr[0] == 'U' ? "Error: Failed to set value, unsupported VR type (code/grp/elem/vr), "
                                              "ACME 1.0, 0009, 01, UN"
                                            : "Error: You can only remove SQ tags with SetPrivateValue, call "
                                              "AddPrivateSequence or AddPrivateGroup to add a private sequence.";
        // Runs the call with an error handler in the same process, so the handler sees the object
        // just as the refused call left it. On the first pass e is 0 and the block is skipped; an
        // error re-enters there with e set. The handler is cancelled first so that an error inside
        // it can't loop back, and RETURN keeps the call from running again.
        auto caught = [&](const std::string &handler, const std::string &call) {
            std::filesystem::remove(path("out.dcm"));
            return runZol(*root, open + "CATCH, e\nIF e NE 0 THEN BEGIN\nCATCH, /CANCEL\nPRINT, !ERROR_STATE.MSG\n" +
                                     handler + "RETURN\nENDIF\n" + call);
        };
        // The refused VR is aimed at an element that has a value. The output is the message and
        // then that value, which must still be 'hello'.
        r = caught("PRINT, o->GETPRIVATEVALUE('ACME 1.0', '0009', '01')\n",
                   "o->SETPRIVATEVALUE, 'ACME 1.0', '0009', '01', '" + std::string(vr) + "', 5");
        std::vector<std::string> lines = splitLines(r.out);
        // Guards lines[1]: if the call had been accepted, nothing would be printed and the list
        // would be empty.
        ASSERT_EQ(2u, lines.size()) << vr << r.out << r.err;
        EXPECT_TRUE(has(lines[0], message)) << vr << "\n" << lines[0];
        EXPECT_EQ("hello", lines[1]) << vr;
        // Now the code is new to the file. The handler commits after the refusal, so a half-made
        // block would be visible both to the query and in the saved file.
        r = caught("PRINT, o->QUERYPRIVATEVALUE('NEW', '0009', '01')\no->COMMIT\n",
                   "o->SETPRIVATEVALUE, 'NEW', '0009', '01', '" + std::string(vr) + "', 5");
        lines = splitLines(r.out);
        ASSERT_EQ(2u, lines.size()) << vr << r.out << r.err;
        EXPECT_EQ("0", lines[1]) << vr;
        EXPECT_FALSE(dumpHas(dump(path("out.dcm")), "[NEW]")) << vr;
    }
}

} // namespace

// Private sequences: identifiers (LONG, above 16 bits) that the public and
// the private methods take as SEQID; the group length only at the top level.
TEST_F(DcmkitPrivate, PrivateSequencesAndTheirItems)
{
    std::string file = path("seq.dcm");
    // ADDPRIVATESEQUENCE makes the sequence and returns its first item, a; ADDPRIVATEGROUP appends
    // the second item, b, to the same element. c is the item of a sequence nested inside b, placed
    // by PARENTSEQID. Reading element 20 returns the item identifiers in order, so q[0] must equal
    // a and q[1] must equal b.
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + file + "', CREATE=1, SOP_CLASS='CTImageStorage')\n"
                             "a = o->ADDPRIVATESEQUENCE('ACME 1.0', '0029', '20')\n"
                             "b = o->ADDPRIVATEGROUP('ACME 1.0', '0029', '20')\n"
                             "PRINT, SIZE(a, /TYPE), a GT 65535, b GT 65535\n"
                             "o->SETVALUE, '0010,0010', 'PN', 'In^Item', SEQID=a\n"
                             "o->SETPRIVATEVALUE, 'INNER', '0031', '01', 'LO', 'inner value', SEQID=b\n"
                             "c = o->ADDPRIVATESEQUENCE('INNER', '0031', '02', PARENTSEQID=b)\n"
                             "o->SETPRIVATEVALUE, 'INNER', '0031', '03', 'US', 9, SEQID=c\n"
                             "q = o->GETPRIVATEVALUE('ACME 1.0', '0029', '20', COUNT=n)\n"
                             "PRINT, n, SIZE(q, /TYPE), q[0] EQ a, q[1] EQ b\n"
                             "PRINT, o->GETVALUE('0010,0010', SEQID=q[0]), ' ', "
                             "o->GETPRIVATEVALUE('INNER', '0031', '01', SEQID=q[1]), ' ', "
                             "o->GETPRIVATEVR('ACME 1.0', '0029', '20'), ' ', "
                             "o->GETPRIVATEVALUECOUNT('ACME 1.0', '0029', '20')\n"
                             "PRINT, o->QUERYVALUE('0029,0000'), o->QUERYVALUE('0031,0000', SEQID=b), "
                             "o->QUERYVALUE('0031,0000', SEQID=c)\no->COMMIT");
    // Line one: LONG (type 3), both identifiers above 65535. Line two: 2 items, type 3, both equal
    // to those handed out. Line three: values read through q, then VR and item count. Line four: a
    // group length exists for 0029 at the top, but none for 0031 in b or in c.
    EXPECT_EQ((std::vector<std::string>{"3 1 1", "2 3 1 1", "In^Item inner value SQ 2", "1 0 0"}),
              splitLines(r.out))
        << r.err;
    // Blocks are scoped to their item: b and c each need a creator element INNER of their own, and
    // private_block would raise an error in c if only b had one.
    EXPECT_EQ("['In^Item', 'inner value', 9]\n",
              pydicom(file, "[d.private_block(0x0029, 'ACME 1.0')[0x20].value[0].PatientName,"
                            " d.private_block(0x0029, 'ACME 1.0')[0x20].value[1].private_block(0x0031, 'INNER')[0x01].value,"
                            " d.private_block(0x0029, 'ACME 1.0')[0x20].value[1].private_block(0x0031, 'INNER')[0x02]"
                            ".value[0].private_block(0x0031, 'INNER')[0x03].value]"));
    std::vector<std::string> d = dump(file);
    EXPECT_TRUE(dumpHas(d, "(0029,0000) UL"));
    EXPECT_FALSE(dumpHas(d, "(0031,0000)"));
}

// In an implicit VR file a private element no dictionary knows is UN and
// reads as its raw bytes; OB written into a JPEG file goes in raw.
TEST_F(DcmkitPrivate, ImplicitUnknownElementsAndOBInAJpegFile)
{
    // Both values have easily recognised bytes: abcd is 97 to 100, and 258 is 0x0102, stored low
    // byte first as 2 1.
    std::string src = make("expl.dcm", std::string(kBase) + "(0009,0010) LO [NOBODY KNOWS]\n"
                                                           "(0009,1001) LO [abcd]\n(0009,1002) US 258\n");
    std::string impl = path("impl.dcm");
    // +ti rewrites the file as implicit VR little endian, which stores no VRs, so the LO and US of
    // the dump are lost to the reader.
    ASSERT_EQ(0, peer::run({"dcmconv", "+ti", src, impl}));
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + impl + "')\n"
                             "v = o->GETPRIVATEVALUE('NOBODY KNOWS', '0009', '01')\n"
                             "w = o->GETPRIVATEVALUE('NOBODY KNOWS', '0009', '02')\n"
                             "PRINT, o->GETPRIVATEVR('NOBODY KNOWS', '0009', '01'), SIZE(v, /TYPE)\nPRINT, v, w");
    // Type 1 is BYTE. The two arrays print on one line: four bytes of element 01, then the two of
    // the US value, not 258.
    EXPECT_EQ((std::vector<std::string>{"UN 1", "97 98 99 100 2 1"}), splitLines(r.out)) << r.err;

    std::string pixels;
    // 256 samples, 0 to 255 once each, joined by backslashes with none in front. At 913 characters
    // the line fits dump2dcm's default limit, so this image needs no +l.
    for (int i = 0; i < 16 * 16; ++i)
        pixels += (i ? "\\" : "") + std::to_string(i % 256);
    make("image.dcm", std::string(kBase) + "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 16\n"
                                           "(0028,0011) US 16\n(0028,0100) US 8\n(0028,0101) US 8\n"
                                           "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB " + pixels + "\n");
    std::string jpeg = path("jpeg.dcm"), out = path("out.dcm");
    // Without an option dcmcjpeg writes JPEG lossless with first-order prediction, the syntax
    // ending in .4.70 that is expected below.
    ASSERT_EQ(0, peer::run({"dcmcjpeg", path("image.dcm"), jpeg}));
    // The bytes include a zero and one above 127, which text handling would cut or change. Their
    // number is even, so no padding byte is added and the comparison can be exact.
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + out + "', CLONE='" + jpeg + "')\n"
                      "o->SETPRIVATEVALUE, 'RAW', '0009', '10', 'OB', BYTE([1, 2, 3, 250, 0, 7])\no->COMMIT\n"
                      "PRINT, o->GETPRIVATEVALUE('RAW', '0009', '10')");
    EXPECT_EQ((std::vector<std::string>{"1 2 3 250 0 7"}), splitLines(r.out)) << r.err;
    // Checks the value and also that the clone still has the JPEG transfer syntax after the
    // commit.
    EXPECT_EQ("b'\\x01\\x02\\x03\\xfa\\x00\\x07' 1.2.840.10008.1.2.4.70\n",
              pydicom(out, "d.private_block(0x0009, 'RAW')[0x10].value, d.file_meta.TransferSyntaxUID"));
}

namespace {

// A sequence of 300 items, each with its own creator code and value in the same slot: item 7 has
// CODE 7 and v 7. Because the tags are identical throughout, an item copied with a neighbour's
// code or value shows up at once.
std::string items300()
{
    std::string s = "(0040,a730) SQ (Sequence with undefined length #=300)\n";
    for (int i = 0; i < 300; ++i)
        s += "(fffe,e000) na (Item with undefined length #=2)\n(0009,0010) LO [CODE " + std::to_string(i) +
             "]\n(0009,1001) LO [v " + std::to_string(i) + "]\n(fffe,e00d) na (ItemDelimitationItem)\n";
    return s + "(fffe,e0dd) na (SequenceDelimitationItem)\n";
}

} // namespace

// COPYTAGS carries public and private data of every level into another file
// object: the destination keeps its own instance UIDs, each block keeps the
// code of its own object, numbers arrive bit-exact and long texts whole.
TEST_F(DcmkitPrivate, CopyTagsCarriesEveryLevel)
{
    // 10240 characters is the most an LT may hold. In the UT each 97th character is an x, so a
    // lost, repeated or shifted stretch changes the text, which a run of equal letters would hide
    // unless its length changed.
    std::string ut(100000, 'u'), lt(10240, 'l');
    for (size_t i = 0; i < ut.size(); i += 97)
        ut[i] = 'x';
    // The top level and the item both use slot (0009,0010), with different codes, so a lookup at
    // the wrong level would give the wrong one. ORIGINAL, an empty value and AXIAL test an empty
    // middle value; 0.1 and -1.0000000000000002e-300 would change if they passed through short
    // decimal text. An empty LO and an empty OB must arrive as empty elements. The UT line alone
    // exceeds 100000 characters, hence +l.
    std::string src = make("src.dcm",
                           std::string(kBase) + "(0008,0008) CS [ORIGINAL\\\\AXIAL]\n"
                                                "(0008,1140) SQ (Sequence with undefined length #=1)\n"
                                                "(fffe,e000) na (Item with undefined length #=2)\n"
                                                "(0009,0010) LO [ITEM B]\n(0009,1001) LO [item value]\n"
                                                "(fffe,e00d) na (ItemDelimitationItem)\n"
                                                "(fffe,e0dd) na (SequenceDelimitationItem)\n"
                                                "(0009,0010) LO [TOP A]\n(0009,1001) LO [top value]\n"
                                                "(0010,0020) LO (no value)\n"
                                                "(0018,9089) FD 0.1\\-1.0000000000000002e-300\\3\n"
                                                "(0019,0010) LO [OTHER C]\n(0019,1002) FL 0.1\n"
                                                "(0028,7fe0) UT [" + ut + "]\n(0032,4000) LT [" + lt + "]\n" +
                                                "(0042,0011) OB (no value)\n" + items300(),
                           {"+l", "300000"});
    std::string dst = path("dst.dcm");
    // The destination starts as an MR object with its own instance UID, saved in u before the copy
    // and compared after the commit. The source is CT, so the class must change while the UID must
    // not.
    ZolRun r = runZol(*root, "s = OBJ_NEW('ZOLFFNORLUN', '" + src + "')\n"
                             "d = OBJ_NEW('ZOLFFNORLUN', '" + dst + "', CREATE=1, SOP_CLASS='MRImageStorage')\n"
                             "u = d->GETVALUE('0008,0018')\n"
                             "s->COPYTAGS, d, '', ''\nd->COMMIT\n"
                             "PRINT, u EQ d->GETVALUE('0008,0018')");
    ASSERT_EQ((std::vector<std::string>{"1"}), splitLines(r.out)) << r.err;
    // s is the source and d the copy. The source UID begins with 1.2.826, so the 2.25. prefix
    // shows it wasn't taken over, and the file meta UID must agree with the dataset. Floats are
    // compared between the two files, not with literals, so that FL rounding plays no part.
    std::string checks =
        "[d.SOPInstanceUID.startswith('2.25.'), d.file_meta.MediaStorageSOPInstanceUID == d.SOPInstanceUID,"
        " d.SOPClassUID == '1.2.840.10008.5.1.4.1.1.2',"
        " d.private_block(0x0009, 'TOP A')[0x01].value == 'top value',"
        " d[0x0008, 0x1140][0].private_block(0x0009, 'ITEM B')[0x01].value == 'item value',"
        " d.private_block(0x0019, 'OTHER C')[0x02].value == s.private_block(0x0019, 'OTHER C')[0x02].value,"
        " d[0x0018, 0x9089].value == s[0x0018, 0x9089].value, d[0x0028, 0x7fe0].value == s[0x0028, 0x7fe0].value,"
        " len(d[0x0032, 0x4000].value) == 10240, d[0x0008, 0x0008].value == s[0x0008, 0x0008].value,"
        " d[0x0010, 0x0020].value == '', d[0x0042, 0x0011].value in (b'', None),"
        " all(d[0x0040, 0xa730][i].private_block(0x0009, 'CODE %d' % i)[0x01].value == 'v %d' % i"
        " for i in range(300))]";
    // Printing the list instead of one combined result shows by position which of the 13 checks
    // failed.
    EXPECT_EQ("[True, True, True, True, True, True, True, True, True, True, True, True, True]\n",
              tool({"/usr/bin/python3", "-c",
                    "import pydicom; d = pydicom.dcmread('" + dst + "'); s = pydicom.dcmread('" + src +
                        "'); print(" + checks + ")"}));

    // Refusals: a private element outside a block, a UN attribute, the object itself.
    std::string bad = make("bad.dcm", std::string(kBase) + "(0009,0005) LO [stray]\n");
    // Here the element lies in a proper block under the creator X, so the refusal can come only
    // from its VR. In bad.dcm it is the other way round: a valid VR, but no creator.
    std::string un = make("un.dcm", std::string(kBase) + "(0011,0010) LO [X]\n(0011,1001) UN 01\\02\n");
    // Declares d next to the source s. The copy stops the script before any COMMIT.
    std::string newDst = "d = OBJ_NEW('ZOLFFNORLUN', '" + path("d2.dcm") + "', CREATE=1, SOP_CLASS='CTImageStorage')\n";
    expectError("s = OBJ_NEW('ZOLFFNORLUN', '" + bad + "')\n" + newDst, "s->COPYTAGS, d, '', ''",
                "Error: Failed to copy private tag (tag) , 0009,0005");
    expectError("s = OBJ_NEW('ZOLFFNORLUN', '" + un + "')\n" + newDst, "s->COPYTAGS, d, '', ''",
                "Error: Failed to copy tags, unsupported VR type , UN");
    // After the refusal the same object is read again, down to a private value inside an item and
    // the count of the long sequence, to show that it was left whole.
    r = runZol(*root, "s = OBJ_NEW('ZOLFFNORLUN', '" + src + "')\nCATCH, e\nIF e NE 0 THEN BEGIN\n"
                      "CATCH, /CANCEL\nPRINT, !ERROR_STATE.MSG\nq = s->GETVALUE('0008,1140')\n"
                      "PRINT, s->GETVALUE('0009,1001', SEQID=q[0]), ' ', N_ELEMENTS(s->GETVALUE('0040,A730'))\n"
                      "RETURN\nENDIF\ns->COPYTAGS, s, '', ''");
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(2u, lines.size()) << r.out << r.err;
    EXPECT_TRUE(has(lines[0], "Error: The destination must be another file object.")) << lines[0];
    EXPECT_EQ("item value 300", lines[1]);
}

// Encapsulated pixel data passes as its item stream: a JPEG file copied
// into a new file keeps its syntax and fragments and decodes to the same pixels.
TEST_F(DcmkitPrivate, CopyTagsCarriesCompressedPixelData)
{
    std::string pixels;
    // 4096 samples take 14623 characters with their separators, past the default line limit, so
    // this image needs +l. The step of 7 still passes through all 256 values, in a less regular
    // order.
    for (int i = 0; i < 64 * 64; ++i)
        pixels += (i ? "\\" : "") + std::to_string((i * 7) % 256);
    make("image.dcm", std::string(kBase) + "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 64\n"
                                           "(0028,0011) US 64\n(0028,0100) US 8\n(0028,0101) US 8\n"
                                           "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB " + pixels + "\n",
         {"+l", "100000"});
    std::string jpeg = path("jpeg.dcm"), copy = path("copy.dcm");
    // +el selects JPEG lossless. The destination below is created without naming a syntax, so it
    // has to take this one over from the source.
    ASSERT_EQ(0, peer::run({"dcmcjpeg", "+el", path("image.dcm"), jpeg}));
    ZolRun r = runZol(*root, "s = OBJ_NEW('ZOLFFNORLUN', '" + jpeg + "')\n"
                             "d = OBJ_NEW('ZOLFFNORLUN', '" + copy + "', CREATE=1, SOP_CLASS='CTImageStorage')\n"
                             "s->COPYTAGS, d, '', ''\nd->COMMIT\nPRINT, 'copied'");
    ASSERT_TRUE(has(r.out, "copied")) << r.err;
    // For a compressed file pydicom's PixelData is the undecoded item stream, so equality covers
    // the fragments and their boundaries.
    EXPECT_EQ("True True\n", tool({"/usr/bin/python3", "-c",
                                   "import pydicom; d = pydicom.dcmread('" + copy + "'); s = pydicom.dcmread('" + jpeg +
                                       "'); print(d.file_meta.TransferSyntaxUID == s.file_meta.TransferSyntaxUID,"
                                       " d.PixelData == s.PixelData)"}));
    // Decoding both files with the same program shows that the copied stream is usable with the
    // attributes copied around it.
    ASSERT_EQ(0, peer::run({"dcmdjpeg", jpeg, path("a.dcm")}));
    ASSERT_EQ(0, peer::run({"dcmdjpeg", copy, path("b.dcm")}));
    EXPECT_EQ("True\n", tool({"/usr/bin/python3", "-c",
                              "import pydicom; print(pydicom.dcmread('" + path("a.dcm") +
                                  "').PixelData == pydicom.dcmread('" + path("b.dcm") + "').PixelData)"}));
}

// ENUMERATETAGS: nesting, bounds, multi-valued and empty attributes, UN warnings.
TEST_F(DcmkitPrivate, EnumerateTagsListsTheWalk)
{
    // The file holds nothing but one sequence of two items with three elements each, so the walk
    // must give 1 + 2 * 3 = 7 entries.
    std::string seq = make("seq.dcm", "(0008,1140) SQ (Sequence with undefined length #=2)\n"
                                      "(fffe,e000) na (Item with undefined length #=3)\n"
                                      "(0008,1150) UI [1.2.3]\n(0008,1155) UI [1.2.4]\n(0010,0010) PN [A^B]\n"
                                      "(fffe,e00d) na (ItemDelimitationItem)\n"
                                      "(fffe,e000) na (Item with undefined length #=3)\n"
                                      "(0008,1150) UI [1.2.5]\n(0008,1155) UI [1.2.6]\n(0010,0010) PN [C^D]\n"
                                      "(fffe,e00d) na (ItemDelimitationItem)\n"
                                      "(fffe,e0dd) na (SequenceDelimitationItem)\n");
    // The last column turns the SEQID into a small number, as identifiers differ from run to run:
    // 1 for the first item, 2 for the second, 0 for neither.
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + seq + "')\n"
                             "e = o->ENUMERATETAGS(START_TAG='0008,0000', COUNT=n)\ns = o->GETVALUE('0008,1140')\n"
                             "PRINT, n, SIZE(n, /TYPE)\n"
                             "FOR i = 0, n - 1 DO PRINT, e[i].TAG, ' ', e[i].VR, e[i].LEVEL, e[i].VALUECOUNT, "
                             "e[i].GROUPNUM, ' ', e[i].VALUE, ' ', (e[i].SEQID EQ s[0]) + 2 * (e[i].SEQID EQ s[1])");
    // The sequence comes first, at level 0, with its item count as VALUECOUNT and no value. Its
    // items follow at level 1. GROUPNUM gives the item number on the first element of an item and
    // 0 on the others, so it marks where an item begins.
    EXPECT_EQ((std::vector<std::string>{"7 13", "0008,1140 SQ 0 2 0 0", "0008,1150 UI 1 1 1 1.2.3 1",
                                        "0008,1155 UI 1 1 0 1.2.4 1", "0010,0010 PN 1 1 0 A^B 1",
                                        "0008,1150 UI 1 1 2 1.2.5 2", "0008,1155 UI 1 1 0 1.2.6 2",
                                        "0010,0010 PN 1 1 0 C^D 2"}),
              splitLines(r.out))
        << r.err;

    // Between the ordinary elements lie two empty ones, a UN inside a block and an empty OB, each
    // of which the listing leaves out.
    std::string file = make("list.dcm", std::string(kBase) + "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n"
                                                            "(0010,0020) LO (no value)\n(0010,0030) DA (no value)\n"
                                                            "(0011,0010) LO [X]\n(0011,1001) UN 01\\02\n"
                                                            "(0018,0050) DS [2.5]\n(0020,0013) IS [4]\n"
                                                            "(0042,0011) OB (no value)\n");
    std::string open = "o = OBJ_NEW('ZOLFFNORLUN', '" + file + "')\n";
    // e.TAG of the whole array prints on one line, so one string is expected. stderr is appended,
    // so a warning would add a line and fail the comparison.
    auto tags = [&](const std::string &kws) {
        ZolRun x = runZol(*root, open + "e = o->ENUMERATETAGS(" + kws + ")\nPRINT, e.TAG");
        return splitLines(x.out + x.err);
    };
    // The empty (0010,0020) and (0010,0030) and the UN are missing, but the creator element
    // (0011,0010) is listed like any other.
    EXPECT_EQ((std::vector<std::string>{"0010,0010 0011,0010 0018,0050"}),
              tags("START_TAG='0010,0000', STOP_TAG='0020,0000', /QUIET"));
    // Equal bounds still find the element, so both ends belong to the range.
    EXPECT_EQ((std::vector<std::string>{"0018,0050"}), tags("START_TAG='0018,0050', STOP_TAG='0018,0050'"));
    // Four listings in one script: a multi-valued element, a range with the UN element first
    // without and then with QUIET, and the empty OB. The last one fails and ends the script, so it
    // has to stay last.
    r = runZol(*root, open + "e = o->ENUMERATETAGS(START_TAG='0008,0008', STOP_TAG='0008,0009')\n"
                             "PRINT, e.VALUE, ' ', e.LENGTH, e.VALUECOUNT\n"
                             "e = o->ENUMERATETAGS(START_TAG='0010,0000', STOP_TAG='0020,0000')\n"
                             "e = o->ENUMERATETAGS(START_TAG='0010,0000', STOP_TAG='0020,0000', QUIET=1)\n"
                             "e = o->ENUMERATETAGS(START_TAG='0042,0011', STOP_TAG='0042,0012')");
    ASSERT_FALSE(splitLines(r.out).empty()) << r.err;
    // LENGTH adds up the values without their separators: 8 + 7 + 5 = 20, although VALUE is 22
    // characters long.
    EXPECT_EQ("ORIGINAL\\PRIMARY\\AXIAL 20 3", splitLines(r.out)[0]) << r.err;
    // Twice without QUIET (count and fill pass), never with it.
    std::string all = r.out + r.err;
    size_t warnings = 0;
    // The first search wants the full text. The later ones look for any skip warning, so one about
    // another tag would also raise the count.
    for (size_t at = all.find("Warning: Skipping tag, unsupported VR type (tag/vr), 0011,1001, UN");
         at != std::string::npos; at = all.find("Warning: Skipping tag", at + 1))
        ++warnings;
    EXPECT_EQ(2u, warnings) << r.err;
    // An OB of length 0 is not listed: nothing is left in its range.
    EXPECT_TRUE(has(r.err, "Error: Failed to find any tags between the start and stop tags. , 0042,0011, 0042,0012"))
        << r.err;
    // A listed value is cut at the listing's 10239 characters; the copy took it whole (above).
    std::string longText = make("long.dcm", std::string(kBase) + "(0028,7fe0) UT [" + std::string(20000, 'z') + "]\n",
                                {"+l", "30000"});
    // LENGTH still reports the full 20000 characters, so a script can tell that VALUE was cut.
    r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + longText + "')\n"
                      "e = o->ENUMERATETAGS(START_TAG='0028,7FE0', STOP_TAG='0028,7FE1')\n"
                      "PRINT, STRLEN(e.VALUE), e.LENGTH");
    EXPECT_EQ((std::vector<std::string>{"10239 20000"}), splitLines(r.out)) << r.err;
    // The highest tag in the file is (0042,0011), so the walk ends before it meets the start tag.
    // That is a different error from a range that is reached but has nothing to list.
    expectError(open, "e = o->ENUMERATETAGS(START_TAG='7FE1,0000')",
                "Error: End of File reached while looking for start tag. ");
    // Starts just behind the patient name, so the range holds the two empty elements and nothing
    // else.
    expectError(open, "e = o->ENUMERATETAGS(START_TAG='0010,0020', STOP_TAG='0011,0000')",
                "Error: Failed to find any tags between the start and stop tags. , 0010,0020, 0011,0000");
}

// The report of a fixture, byte for byte against its golden file (date and names masked).
TEST_F(DcmkitPrivate, EnumerateTagsReport)
{
    // Covers the kinds of entry a report has to lay out: multiple values, nested items, a private
    // block, a text of 80 characters and binary pixel data.
    std::string file = make("report.dcm", std::string(kBase) + "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n"
                                                              "(0008,1140) SQ (Sequence with undefined length #=2)\n"
                                                              "(fffe,e000) na (Item with undefined length #=1)\n"
                                                              "(0008,1150) UI [1.2.3]\n"
                                                              "(fffe,e00d) na (ItemDelimitationItem)\n"
                                                              "(fffe,e000) na (Item with undefined length #=1)\n"
                                                              "(0008,1150) UI [1.2.5]\n"
                                                              "(fffe,e00d) na (ItemDelimitationItem)\n"
                                                              "(fffe,e0dd) na (SequenceDelimitationItem)\n"
                                                              "(0009,0010) LO [ACME 1.0]\n(0009,1001) US 7\\8\n"
                                                              "(0018,0050) DS [2.5]\n"
                                                              "(0020,4000) LT [" + std::string(80, 'w') + "]\n"
                                                              "(7fe0,0010) OW 1\\2\\3\\4\n");
    std::string report = path("tags.txt");
    ZolRun r = runZol(*root, "o = OBJ_NEW('ZOLFFNORLUN', '" + file + "')\n"
                             "e = o->ENUMERATETAGS(START_TAG='0008,0000', FILENAME='" + report + "')\nPRINT, 'listed'");
    ASSERT_TRUE(has(r.out, "listed")) << r.err;
    std::string text = readFile(report);
    std::string masked;
    size_t at = 0;
    // Splits at CRLF and puts the same ending back. A last piece without one is kept without one,
    // so the comparison still notices a missing or extra final line break.
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // These lines change with the time and the directory of the run. They are replaced whole,
        // while the other lines are compared exactly.
        if (has(line, " Date: "))
            line = " Date: DATE ";
        else if (has(line, " Filename: "))
            line = " Filename: NAME ";
        else if (has(line, " Dicom File: "))
            line = " Dicom File: NAME ";
        masked += line + (end == std::string::npos ? "" : "\r\n");
        at = end == std::string::npos ? text.size() : end + 2;
    }
    // DCMKIT_WRITE_GOLDEN=1 writes the golden file (then checked by eye against the report's format).
    if (getenv("DCMKIT_WRITE_GOLDEN"))
        writeFile(DCMKIT_FIXTURES "/enumerate_report.txt", masked);
    std::string golden = readFile(DCMKIT_FIXTURES "/enumerate_report.txt");
    // The masked report goes into the failure message, so a changed layout can be read from the
    // test log.
    EXPECT_EQ(golden, masked) << masked;
}
