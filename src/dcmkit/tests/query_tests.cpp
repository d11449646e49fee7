// The query/retrieve object through the real zol program: against DCMTK's
// dcmqrscp (with storescp and the real harbord as move destinations) and
// against the scripted peer for the statuses and faults dcmqrscp will not
// produce.
#include "net_fixture.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

using namespace dcmkit_test;

namespace {

// Root of the UIDs made below, so an expected value can be rebuilt from an index instead of being
// copied out of a file.
const std::string kUid = "1.2.826.0.1.3680043.9.7";

// The arcs .1, .2 and .3 keep study, series and instance UIDs apart even for equal indexes:
// studyUid(2) ends in .1.2, seriesUid(2) in .2.2 and sopUid(2) in .3.2.
std::string studyUid(int s) { return kUid + ".1." + std::to_string(s); }
std::string seriesUid(int s) { return kUid + ".2." + std::to_string(s); }
std::string sopUid(int i) { return kUid + ".3." + std::to_string(i); }

// Ten images: P1 holds studies 0 and 1, P2 studies 2 and 3; one series per study.
Obj image(int i)
{
    Obj o;
    // Images 0-2 go to study 0, 3-4 to study 1, 5-7 to study 2 and 8-9 to study 3. The match and
    // file counts expected further down (5 for P1, 3 for study 2, 2 for study 3) follow from this
    // split, so changing it means changing them too.
    int s = i < 5 ? (i < 3 ? 0 : 1) : (i < 8 ? 2 : 3);
    o.patientId = i < 5 ? "P1" : "P2";
    o.patientName = i < 5 ? "Smith^Ann^Marie^Dr^Jr" : "Jones^Bob";
    o.studyUid = studyUid(s);
    // Study s is dated s + 1 January 2020, which makes the range 20200102-20200103 select studies
    // 1 and 2, one from each patient. The fixed zero in the prefix works only while s + 1 is a
    // single digit.
    o.studyDate = "2020010" + std::to_string(s + 1);
    o.seriesUid = seriesUid(s);
    o.sopUid = sopUid(i);
    o.modality = s < 2 ? "CT" : "MR";
    o.number = i + 1;
    return o;
}

// Used where a test checks which matches came back but must not depend on the order in which the
// provider sent them.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The lines between "<tag> begin" and "<tag> end" of an output.
std::vector<std::string> section(const std::string &out, const std::string &tag)
{
    // The end marker is tested before a line is stored and the begin marker after, so neither
    // marker gets into the result. Without a begin line the result is empty; without an end line
    // it runs to the end of the output.
    std::vector<std::string> lines = splitLines(out), got;
    bool in = false;
    for (const std::string &l : lines) {
        if (l == tag + " end")
            break;
        if (in)
            got.push_back(l);
        if (l == tag + " begin")
            in = true;
    }
    return got;
}

// Runs dcmqrscp over the ten images, with a host table that gives the move tests one destination
// for storescp, one for harbord and one that stays silent.
class Dcmqrscp : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        std::string db = root->root + "/db", list;
        std::filesystem::create_directories(db);
        // The paths are gathered into one quoted argument list, so the database is indexed by a
        // single command, before the server that reads it is started.
        for (int i = 0; i < 10; ++i)
            list += " '" + makeFile("img" + std::to_string(i) + ".dcm", image(i)) + "'";
        sh("dcmqridx '" + db + "'" + list + " 2>&1");
        // Only qrPort is opened during set-up. A retrieve test later starts storescp on scpPort
        // and harbord on harbPort, while downPort is left without a listener to play the silent
        // destination.
        qrPort = peer::freePort();
        scpPort = peer::freePort();
        harbPort = peer::freePort();
        downPort = peer::freePort();
        // A C-MOVE request carries only the AE title of its destination, and dcmqrscp looks up
        // host and port in this HostTable. The titles and ports here must therefore agree with the
        // entities registered below and with the receivers the tests start.
        writeFile(root->root + "/qr.cfg",
                  "NetworkTCPPort = " + std::to_string(qrPort) +
                      "\nMaxPDUSize = 16384\nMaxAssociations = 16\nHostTable BEGIN\n"
                      "scp = (STORESCP, localhost, " + std::to_string(scpPort) + ")\n"
                      "harb = (ZOL_STOR_SCP, localhost, " + std::to_string(harbPort) + ")\n"
                      "down = (DOWN, localhost, " + std::to_string(downPort) + ")\n"
                      "HostTable END\nVendorTable BEGIN\nVendorTable END\n"
                      "AETable BEGIN\nQRSCP " + db + " RW (100, 1024mb) ANY\nAETable END\n");
        qr = std::make_unique<peer::Tool>(std::vector<std::string>{"dcmqrscp", "-c", root->root + "/qr.cfg"},
                                          root->root + "/qr.out");
        // The server needs time to open its port. A fatal failure here also keeps the test body
        // from running against a server that is not there.
        ASSERT_TRUE(peer::waitListening(qrPort));
        entity("QR", "QRSCP", qrPort, "QR_SCU_Service_List", "QR_SCP");
        entity("DEST", "STORESCP", scpPort, "Storage_SCU_Service_List", "STORAGE_SCP");
        // NOSUCH is known to zol but deliberately absent from the HostTable, so the refusal comes
        // from dcmqrscp and not from zol's own check of the entity name.
        entity("NOSUCH", "NOSUCH", scpPort, "Storage_SCU_Service_List", "STORAGE_SCP");
        entity("DOWN", "DOWN", downPort, "Storage_SCU_Service_List", "STORAGE_SCP");
    }
    int qrPort = 0, scpPort = 0, harbPort = 0, downPort = 0;
    std::unique_ptr<peer::Tool> qr;
};

TEST_F(Dcmqrscp, ModelsAndQueriesAtEveryLevelOfEachModel)
{
    // Prints the match count and then one line per match. The loop stops at n - 1 because the
    // returned array can be longer than the number of matches.
    const char *show = "PRINT, n & FOR i=0,n-1 DO PRINT, ";
    // One query object serves the whole script, and its properties persist from section to
    // section. That is why filters are emptied explicitly, as with PATIENT_NAME='' before section
    // c, or reset with CLEARPROPERTIES when the model changes.
    std::string s =
        "q = OBJ_NEW('ZOLFFNORLUNQUERY') & q->SETPROPERTY, QUERY_SCP='QR'\n"
        "m = q->QUERYMODELSSUPPORTED(COUNT=n) & PRINT, 'models ', n, m\n"
        // patient root
        "PRINT, 'a begin' & r = q->QUERY(COUNT=n) & PRINT, N_ELEMENTS(r) & " + std::string(show) +
        "r[i].PATIENT_ID, ' ', r[i].PATIENT_NAME, ' ', r[i].FAMILY_NAME, ' ', r[i].SUFFIX & PRINT, 'a end'\n"
        "q->SETPROPERTY, PATIENT_NAME='Sm*'\n"
        "PRINT, 'b begin' & r = q->QUERY(COUNT=n) & " + show + "r[i].PATIENT_ID & PRINT, 'b end'\n"
        "q->SETPROPERTY, PATIENT_NAME='', QUERY_LEVEL=1, PATIENT_ID='P1'\n"
        "PRINT, 'c begin' & r = q->QUERY(COUNT=n) & " + show +
        "r[i].STUDY_INSTANCE_UID, ' ', r[i].STUDY_DATE, ' ', r[i].STUDY_DESCRIPTION, ' [', r[i].PATIENT_NAME, ']' & "
        "PRINT, 'c end'\n"
        "q->SETPROPERTY, QUERY_LEVEL=2, PATIENT_ID='P2', STUDY_INSTANCE_UID='" + studyUid(3) + "'\n"
        "PRINT, 'd begin' & r = q->QUERY(COUNT=n) & " + show +
        "r[i].SERIES_INSTANCE_UID, ' ', r[i].MODALITY, ' ', r[i].SERIES_DESCRIPTION & PRINT, 'd end'\n"
        "q->SETPROPERTY, QUERY_LEVEL=3, SERIES_INSTANCE_UID='" + seriesUid(3) + "'\n"
        "PRINT, 'e begin' & r = q->QUERY(COUNT=n) & " + show +
        "'[', r[i].SOP_INSTANCE_UID, '] ', r[i].INSTANCE_NUMBER & PRINT, 'e end'\n"
        // study root: the names come along
        "q->CLEARPROPERTIES & q->SETPROPERTY, QUERY_SCP='QR', QUERY_MODEL=1, STUDY_DATE='20200102-20200103'\n"
        "PRINT, 'f begin' & r = q->QUERY(COUNT=n) & " + show +
        "r[i].STUDY_INSTANCE_UID, ' ', r[i].GIVEN_NAME & PRINT, 'f end'\n"
        "q->SETPROPERTY, STUDY_DATE='', QUERY_LEVEL=2, STUDY_INSTANCE_UID='" + studyUid(2) + "'\n"
        "PRINT, 'g begin' & r = q->QUERY(COUNT=n) & " + show +
        "r[i].SERIES_INSTANCE_UID, ' ', r[i].MODALITY, ' ', r[i].PATIENT_NAME & PRINT, 'g end'\n"
        "q->SETPROPERTY, QUERY_LEVEL=3, SERIES_INSTANCE_UID='" + seriesUid(2) + "'\n"
        "PRINT, 'h begin' & r = q->QUERY(COUNT=n) & " + show + "r[i].SOP_INSTANCE_UID & PRINT, 'h end'\n"
        // patient/study only
        "q->CLEARPROPERTIES & q->SETPROPERTY, QUERY_SCP='QR', QUERY_MODEL=2\n"
        "PRINT, 'i begin' & r = q->QUERY(COUNT=n) & " + show + "r[i].PATIENT_ID & PRINT, 'i end'\n"
        "q->SETPROPERTY, QUERY_LEVEL=1, PATIENT_ID='P2'\n"
        "PRINT, 'j begin' & r = q->QUERY(COUNT=n) & " + show + "r[i].STUDY_INSTANCE_UID & PRINT, 'j end'\n";
    ZolRun r = zol(s);
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> all = splitLines(r.out);
    EXPECT_NE(all.end(), std::find(all.begin(), all.end(), "models 9 0 2 1 6 8 7 3 5 4")) << r.out;
    std::vector<std::string> a = section(r.out, "a");
    // Section a prints N_ELEMENTS before the usual count, hence four lines: 1000 array elements, 2
    // matches, then the two patients.
    ASSERT_EQ(4u, a.size()) << r.out;
    EXPECT_EQ("1000", a[0]);
    EXPECT_EQ("2", a[1]);
    // Name components are ordered family, given, middle, prefix, suffix, so Smith^Ann^Marie^Dr^Jr
    // yields Smith and Jr. Jones^Bob has no fifth component and its suffix stays empty.
    EXPECT_EQ((std::vector<std::string>{"P1 Smith^Ann^Marie^Dr^Jr Smith Jr", "P2 Jones^Bob Jones"}),
              sorted({a[2], a[3]}));
    EXPECT_EQ((std::vector<std::string>{"1", "P1"}), section(r.out, "b"));
    std::vector<std::string> c = section(r.out, "c");
    ASSERT_EQ(3u, c.size()) << r.out;
    // The brackets make an empty value visible: at study level in the patient root model the
    // matches carry no patient name. Sections f and g show that the study root model does deliver
    // it.
    EXPECT_EQ((std::vector<std::string>{studyUid(0) + " 20200101 Study of P1 []", studyUid(1) + " 20200102 Study of P1 []"}),
              sorted({c[1], c[2]}));
    EXPECT_EQ((std::vector<std::string>{"1", seriesUid(3) + " MR"}), section(r.out, "d"));
    std::vector<std::string> e = section(r.out, "e");
    ASSERT_EQ(3u, e.size()) << r.out;
    // Instance numbers are the image index plus one, so images 8 and 9 of study 3 print 9 and 10.
    // They are wide enough to show that the number is not cut to one digit.
    EXPECT_EQ((std::vector<std::string>{"[" + sopUid(8) + "] 9", "[" + sopUid(9) + "] 10"}), sorted({e[1], e[2]}));
    // Study root has no patient level. Setting QUERY_MODEL=1 while the level is still 0 after
    // CLEARPROPERTIES moves it to study, which is why section f lists studies without setting a
    // level itself.
    EXPECT_TRUE(has(r.out, "Warning: The query level has automatically been changed from patient to study."));
    std::vector<std::string> f = section(r.out, "f");
    ASSERT_EQ(3u, f.size()) << r.out;
    // The date range crosses the patient boundary: study 1 belongs to Smith^Ann and study 2 to
    // Jones^Bob, so the given names also prove that each row got its own patient.
    EXPECT_EQ((std::vector<std::string>{studyUid(1) + " Ann", studyUid(2) + " Bob"}), sorted({f[1], f[2]}));
    EXPECT_EQ((std::vector<std::string>{"1", seriesUid(2) + " MR Jones^Bob"}), section(r.out, "g"));
    std::vector<std::string> h = section(r.out, "h");
    ASSERT_EQ(4u, h.size()) << r.out;
    EXPECT_EQ((std::vector<std::string>{sopUid(5), sopUid(6), sopUid(7)}), sorted({h[1], h[2], h[3]}));
    std::vector<std::string> i = section(r.out, "i");
    ASSERT_EQ(3u, i.size()) << r.out;
    EXPECT_EQ((std::vector<std::string>{"P1", "P2"}), sorted({i[1], i[2]}));
    std::vector<std::string> j = section(r.out, "j");
    ASSERT_EQ(3u, j.size()) << r.out;
    EXPECT_EQ((std::vector<std::string>{studyUid(2), studyUid(3)}), sorted({j[1], j[2]}));
}

TEST_F(Dcmqrscp, MaxQueryResponsesStopsTakingMatches)
{
    // The limit is far below the ten stored images, so the query has to be cut short by the
    // client.
    root->editUserCfg("MaxQueryResponses", "3");
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='QR', QUERY_LEVEL=3, CALLBACK_FUNCTION='QCB'\n"
                   "r = q->QUERY(COUNT=n) & PRINT, 'n', n, N_ELEMENTS(r), STRLEN(r[2].SOP_INSTANCE_UID) GT 0");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    EXPECT_EQ(1, countOf(cb, "Max # of query responses reached...Cancel Request Sent to Remote Node")) << r.out;
    EXPECT_EQ(1, countOf(cb, "Received Match 3."));
    EXPECT_EQ(0, countOf(cb, "Received Match 4."));
    // Two endings are valid because the cancel races with the server: dcmqrscp may have sent its
    // last response before the request reaches it, and then reports success instead of a cancel.
    EXPECT_TRUE(countOf(cb, "Query Completed Successfully with 3 matches.") == 1 ||
                countOf(cb, "Query terminated due to Cancel") == 1)
        << r.out;
    // The last line reads count 3, array size 3, third match filled. The array shrinks with the
    // configured limit, compared with the 1000 elements seen in the previous test.
    EXPECT_TRUE(has(splitLines(r.out).back(), "n 3 3 1")) << r.out;

    // None at all is refused before any network activity.
    for (const char *v : {"0", "-4", "none"}) {
        root->editUserCfg("MaxQueryResponses", v);
        r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY') & q->SETPROPERTY, QUERY_SCP='QR', CALLBACK_FUNCTION='QCB'\n"
                "r = EXECUTE('x = q->QUERY()') & PRINT, r");
        // EXECUTE returns 0 when its statement raises, so the script survives the refusal and its
        // output ends in 0. The text none is refused just like zero and a negative number.
        EXPECT_EQ("0\n", r.out.substr(r.out.size() - 2)) << v << r.out;
        EXPECT_TRUE(has(r.err, "Error: MaxQueryResponses in norlun cfg must be greater than 0.")) << r.err;
        EXPECT_TRUE(callbackLines(r.out).empty()) << r.out;
    }
}

TEST_F(Dcmqrscp, RetrieveAtEachLevelToStorescpAndHarbord)
{
    std::string recv = root->root + "/recv";
    std::filesystem::create_directories(recv);
    // The receiver must be listening before zol asks for the move, since dcmqrscp opens its own
    // association to it for the images.
    peer::Tool scp({"storescp", "-aet", "STORESCP", "-od", recv, std::to_string(scpPort)}, root->root + "/scp.out");
    ASSERT_TRUE(peer::waitListening(scpPort));
    // Model and level change between the calls, and each call supplies the UIDs of its level and
    // of the levels above. The first call relies on the defaults, patient root at patient level.
    std::string s = "q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                    "q->SETPROPERTY, QUERY_SCP='QR', STORAGE_SCP='DEST', CALLBACK_FUNCTION='QCB'\n"
                    "r = q->RETRIEVE(PATIENT_ID='P1', COUNT=k) & PRINT, 'R', r, k\n"
                    "q->SETPROPERTY, QUERY_LEVEL=1\n"
                    "r = q->RETRIEVE(PATIENT_ID='P2', STUDY_INSTANCE_UID='" + studyUid(3) + "', COUNT=k) & PRINT, 'R', r, k\n"
                    "q->SETPROPERTY, QUERY_LEVEL=2, QUERY_MODEL=1\n"
                    "r = q->RETRIEVE(PATIENT_ID='P2', STUDY_INSTANCE_UID='" + studyUid(2) + "', SERIES_INSTANCE_UID='" +
                    seriesUid(2) + "', COUNT=k) & PRINT, 'R', r, k\n"
                    "q->SETPROPERTY, QUERY_LEVEL=3, QUERY_MODEL=0\n"
                    "r = q->RETRIEVE(PATIENT_ID='P1', STUDY_INSTANCE_UID='" + studyUid(1) + "', SERIES_INSTANCE_UID='" +
                    seriesUid(1) + "', SOP_INSTANCE_UID='" + sopUid(4) + "', COUNT=k) & PRINT, 'R', r, k\n";
    ZolRun r = zol(s);
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> lines = splitLines(r.out), results;
    for (const std::string &l : lines)
        if (l.rfind("R ", 0) == 0)
            results.push_back(l);
    // Each line is the result flag followed by the file count: five images for P1, two in study 3,
    // three in series 2 and the single image 4.
    EXPECT_EQ((std::vector<std::string>{"R 1 5", "R 1 2", "R 1 3", "R 1 1"}), results) << r.out;
    std::vector<std::string> cb = callbackLines(r.out);
    EXPECT_EQ(4, countOf(cb, "Retrieve Started. Moving images from  QR  to  DEST.")) << r.out;
    EXPECT_EQ(4, countOf(cb, "Retrieve successfully completed."));
    EXPECT_EQ(1, countOf(cb, "Retrieved 5 file(s)."));
    // A set is used because image 4 is sent twice, once with patient P1 and once by its own UID.
    // Eleven transfers thus leave ten distinct SOP Instance UIDs.
    std::set<std::string> got;
    for (auto &e : std::filesystem::directory_iterator(recv))
        got.insert(tagOf(e.path().string(), "0008,0018"));
    EXPECT_EQ(10u, got.size());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(got.count(sopUid(i)) || i == 4) << i;

    // The real harbord as the destination.
    std::string store = root->root + "/store";
    std::filesystem::create_directories(store);
    // The configuration and the link to the harbord executable have to be in place before the
    // service is started. Its port must be harbPort, because that is where the HostTable sends
    // ZOL_STOR_SCP.
    int ctrl = peer::freePort();
    root->editInstallCfg("StorScpCtrlPort", std::to_string(ctrl));
    root->editInstallCfg("StorScpDir", store);
    root->editInstallCfg("AcceptAny", "yes");
    root->editInstallCfg("Port", std::to_string(harbPort), "Name=\"ZOL_AE_STOR_SCP\"");
    std::filesystem::create_symlink(HARBORD_EXE, root->binDir + "/harbord");
    ZolRun st = runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, c->STORAGESCPSERVICE('start')");
    ASSERT_TRUE(peer::waitListening(harbPort, 10)) << st.out << st.err;
    entity("HARB", "ZOL_STOR_SCP", harbPort, "Storage_SCU_Service_List", "STORAGE_SCP");
    r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
            "q->SETPROPERTY, QUERY_SCP='QR', STORAGE_SCP='HARB', QUERY_LEVEL=1\n"
            "r = q->RETRIEVE(PATIENT_ID='P2', STUDY_INSTANCE_UID='" + studyUid(2) + "', COUNT=k) & PRINT, 'R', r, k\n");
    // The service is stopped, and its control port waited for, before the store directory is
    // walked, so the files are not read while harbord is still at work.
    runZol(*root, "c = OBJ_NEW('ZOLFFNORLUNCFG') & PRINT, c->STORAGESCPSERVICE('stop')");
    peer::waitClosed(ctrl, 10);
    std::vector<std::string> harb = splitLines(r.out);
    EXPECT_NE(harb.end(), std::find(harb.begin(), harb.end(), "R 1 3")) << r.out << r.err;
    std::set<std::string> filed;
    // Paths containing depot are skipped, and an empty tag value is erased afterwards, so the
    // final comparison sees nothing but SOP Instance UIDs of filed images.
    for (auto &e : std::filesystem::recursive_directory_iterator(store))
        if (e.is_regular_file() && e.path().string().find("depot") == std::string::npos)
            filed.insert(tagOf(e.path().string(), "0008,0018"));
    filed.erase("");
    EXPECT_EQ((std::set<std::string>{sopUid(5), sopUid(6), sopUid(7)}), filed);
}

TEST_F(Dcmqrscp, RetrieveToAnUnknownOrSilentDestinationFails)
{
    // The two destinations fail at different stages. NOSUCH is missing from the HostTable, so the
    // move is refused with a801; DOWN is listed but nobody listens on its port, so the
    // sub-operations fail with a702.
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='QR', STORAGE_SCP='NOSUCH', CALLBACK_FUNCTION='QCB'\n"
                   "r = q->RETRIEVE(PATIENT_ID='P1', COUNT=k) & PRINT, 'R', r, k\n"
                   "q->SETPROPERTY, STORAGE_SCP='DOWN'\n"
                   "r = q->RETRIEVE(PATIENT_ID='P1', COUNT=k) & PRINT, 'R', r, k\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    EXPECT_EQ(1, countOf(cb, "Retrieve Failed. Move destination unknown.  Response code (a801H, 43009D)")) << r.out;
    EXPECT_EQ(1, countOf(cb, "Retrieve Failed. Unable to perform sub-operations.  Response code (a702H, 42754D)"))
        << r.out;
    // A failed retrieve does not raise: the message appears in the normal output, the script goes
    // on, and both the result and the count are 0. A failed query behaves differently and raises.
    EXPECT_TRUE(has(r.out, "Error: Failed to process retrieve response from (ae name/aet/err msg), QR, QRSCP, "
                           "Retrieve Failed. Move destination unknown.  Response code (a801H, 43009D)"))
        << r.out;
    std::vector<std::string> lines = splitLines(r.out);
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), "R 0 0")) << r.out;
}

// ---- properties ----

struct PropCase {
    // Run through EXECUTE on an object shared by the whole table, so a case starts from the
    // properties left by the cases before it.
    const char *statement;
    const char *expect; // the printed line; null: raises `error`
    // Read only when expect is null. It is looked up in the whole error output, so a distinctive
    // part of the message is enough.
    const char *error;
};

TEST_F(NetTest, QueryPropertiesDefaultsLevelRuleAndRefusals)
{
    // Order matters here. The model still reads 1 after the refused value 3 because the second
    // case set it, and the empty STUDY_DATE shows that the refused array left nothing behind.
    // CLEARPROPERTIES keeps CALLBACK_DATA but returns PATIENT_ID to * and the model to 0, and it
    // also empties the entity names that the following cases need unset.
    const PropCase cases[] = {
        {"q->GETPROPERTY, PATIENT_ID=a, QUERY_SCP=b, QUERY_MODEL=m, QUERY_LEVEL=l & PRINT, a, '|', b, '|', m, l",
         "*|| 0 0", nullptr},
        {"q->SETPROPERTY, QUERY_MODEL=1 & q->GETPROPERTY, QUERY_LEVEL=l & PRINT, l", "1", nullptr},
        {"q->SETPROPERTY, QUERY_LEVEL=0 & q->GETPROPERTY, QUERY_LEVEL=l & PRINT, l", "1", nullptr},
        {"q->SETPROPERTY, QUERY_MODEL=3", nullptr,
         "Error: Invalid value for Query_Model property. valid values: 0 = Patient_Root, 1 = Study_Root, 2 = "
         "Patient_Study_Only."},
        {"q->GETPROPERTY, QUERY_MODEL=m & PRINT, m", "1", nullptr},
        {"q->SETPROPERTY, QUERY_LEVEL=-1", nullptr,
         "Error: Invalid value for Query_Level property. valid values: 0 = PATIENT, 1 = STUDY, 2 = SERIES, 3 = "
         "IMAGE."},
        {"q->SETPROPERTY, QUERY_LEVEL=4", nullptr, "Error: Invalid value for Query_Level property."},
        {"q->SETPROPERTY, PATIENT_ID=42, MODALITY='MR' & q->GETPROPERTY, PATIENT_ID=a, MODALITY=b & PRINT, a, b",
         "42MR", nullptr},
        {"q->SETPROPERTY, STUDY_DATE=['a','b']", nullptr, "Expression must be a scalar"},
        {"q->GETPROPERTY, STUDY_DATE=d & PRINT, '[', d, ']'", "[]", nullptr},
        {"q->SETPROPERTY, CALLBACK_DATA={x:1} & q->CLEARPROPERTIES & q->GETPROPERTY, CALLBACK_DATA=d, PATIENT_ID=p, "
         "QUERY_MODEL=m & PRINT, d.x, p, m",
         "1* 0", nullptr},
        {"q->SETPROPERTY, CALLBACK_DATA=undefinedvar & d = 'held' & q->GETPROPERTY, CALLBACK_DATA=d & "
         "PRINT, N_ELEMENTS(d)",
         "0", nullptr},
        {"q->GETPROPERTY, CALLBACK_DATA=5", nullptr, "named variable"},
        {"x = q->QUERY()", nullptr, "Error: Set the Query_SCP property before calling this method."},
        {"x = q->QUERYMODELSSUPPORTED()", nullptr, "Error: Set the Query_SCP property before calling this method."},
        {"x = q->RETRIEVE(PATIENT_ID='P')", nullptr, "Error: Set the Storage_SCP property before calling this method."},
        {"q->SETPROPERTY, STORAGE_SCP='S', QUERY_MODEL=0, QUERY_LEVEL=0 & x = q->RETRIEVE(PATIENT_ID='')", nullptr,
         "Error: The Patient_Id keyword is missing."},
        {"q->SETPROPERTY, QUERY_LEVEL=2 & x = q->RETRIEVE(PATIENT_ID='P', STUDY_INSTANCE_UID='1.2')", nullptr,
         "Error: The Series_Instance_Uid keyword is missing."},
        {"q->SETPROPERTY, QUERY_LEVEL=1 & x = q->RETRIEVE(PATIENT_ID='P')", nullptr,
         "Error: The Study_Instance_Uid keyword is missing."},
        {"q->SETPROPERTY, QUERY_LEVEL=3 & x = q->RETRIEVE(PATIENT_ID='P', STUDY_INSTANCE_UID='1', "
         "SERIES_INSTANCE_UID='2')",
         nullptr, "Error: The Sop_Instance_Uid keyword is missing."},
        {"q->SETPROPERTY, QUERY_SCP='NOPE' & x = q->QUERY()", nullptr,
         "Error: The value in the Query_SCP property is not a valid application entity (prop), NOPE"},
    };
    std::string s = "q = OBJ_NEW('ZOLFFNORLUNQUERY')\n";
    for (const PropCase &c : cases) {
        std::string stmt = c.statement;
        // The statement is placed inside a double-quoted string, where a quote is written twice.
        // Stepping by two passes over the pair just written; a smaller step would find the second
        // quote again and never finish.
        for (size_t at = 0; (at = stmt.find('"', at)) != std::string::npos; at += 2)
            stmt.replace(at, 1, "\"\"");
        s += "r = EXECUTE(\"" + stmt + "\") & PRINT, 'R', r\n";
    }
    ZolRun r = zol(s);
    ASSERT_EQ(0, r.rc) << r.err;
    std::vector<std::string> out;
    // Message lines start with a percent sign and turn up only for some cases. They are dropped so
    // that the walk below can take the remaining lines strictly in turn.
    for (const std::string &l : splitLines(r.out))
        if (l.rfind("% ", 0) != 0)
            out.push_back(l);
    size_t at = 0;
    for (const PropCase &c : cases) {
        // A case that succeeds uses up two lines, its own print and R 1, hence the bound of at +
        // 1. A case that raises prints nothing itself and uses up only R 0.
        if (c.expect) {
            ASSERT_LT(at + 1, out.size()) << c.statement << "\n" << r.out;
            EXPECT_EQ(c.expect, out[at++]) << c.statement;
            EXPECT_EQ("R 1", out[at++]) << c.statement;
        } else {
            ASSERT_LT(at, out.size()) << c.statement << "\n" << r.out;
            EXPECT_EQ("R 0", out[at++]) << c.statement << "\n" << r.out;
            EXPECT_TRUE(has(r.err, c.error)) << c.error << "\n" << r.err;
        }
    }
    // The level rule's warning each time it applies.
    size_t warnings = 0;
    for (size_t p = 0; (p = r.out.find("changed from patient to study", p)) != std::string::npos; ++p)
        ++warnings;
    // The rule applies twice: when the model becomes 1 while the level is 0, and when level 0 is
    // requested under model 1. The later case that sets level 0 also sets model 0, where the
    // patient level is allowed.
    EXPECT_EQ(2u, warnings) << r.out;
}

// ---- the scripted peer ----

class Scripted : public NetTest {
protected:
    // The peer is created first because its port is needed for the entity. DEST only supplies an
    // AE title for the move requests: the scripted replies decide the outcome, and no receiver is
    // started for it. A test may call this again to replace the peer, clearing the entities
    // beforehand.
    void start(peer::Script script)
    {
        sp = std::make_unique<peer::ScriptedPeer>(std::move(script));
        entity("SP", "SCRIPTED", sp->port(), "QR_SCU_Service_List", "QR_SCP");
        entity("DEST", "DESTAE", 104, "Storage_SCU_Service_List", "STORAGE_SCP");
    }
    // Waits for the peer to see the association end.
    void settle()
    {
        // The zol process can exit before the peer has counted the end of its association. The
        // wait is at most 100 times 20 ms, two seconds; on a timeout it simply returns and the
        // checks that follow report the wrong counts.
        for (int i = 0; i < 100 && sp->aborts() + sp->releases() < sp->associations(); ++i)
            usleep(20000);
    }
    std::unique_ptr<peer::ScriptedPeer> sp;
};

// A pending C-FIND response (FF00) carrying one match. The id doubles as the given name, so
// pending("B") gives patient B, named Last^B, and a test can tell the matches apart.
peer::Reply pending(const std::string &id, int delayMs = 0)
{
    return peer::Reply(0xFF00, delayMs, {{0x00100020, id}, {0x00100010, "Last^" + id}});
}

TEST_F(Scripted, TwoPendingThenSuccessAndTheNameFromItsComponents)
{
    peer::Script s;
    // The script answers all seven queries of this test the same way; what differs, and is
    // checked, is the identifier sent with each request.
    s.find = {pending("A"), pending("B"), {0x0000}};
    start(s);
    // Properties are changed step by step and the rest carry over. By the fifth query FAMILY_NAME
    // is still F and PREFIX is P, and the last two queries change only model and level.
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', CALLBACK_FUNCTION='QCB'\n"
                   "r = q->QUERY(COUNT=n) & PRINT, n, ' ', r[0].PATIENT_ID, ' ', r[1].FAMILY_NAME, ' ', r[1].GIVEN_NAME\n"
                   "q->SETPROPERTY, FAMILY_NAME='F', CALLBACK_FUNCTION='' & r = q->QUERY()\n"
                   "q->SETPROPERTY, FAMILY_NAME='', GIVEN_NAME='G' & r = q->QUERY()\n"
                   "q->SETPROPERTY, FAMILY_NAME='F', GIVEN_NAME='', MIDDLE_NAME='M' & r = q->QUERY()\n"
                   "q->SETPROPERTY, MIDDLE_NAME='', PREFIX='P' & r = q->QUERY()\n"
                   "q->SETPROPERTY, QUERY_MODEL=1, QUERY_LEVEL=2 & r = q->QUERY()\n"
                   "q->SETPROPERTY, QUERY_MODEL=0 & r = q->QUERY()\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{"Query Started. Querying  SP.", "Query request sent to remote query scp service.",
                                        "Received Match 1.", "Received Match 2.",
                                        "Query Completed Successfully with 2 matches."}),
              callbackLines(r.out));
    EXPECT_TRUE(has(r.out, "           2 A Last B\n")) << r.out;
    std::vector<std::string> ids = sp->identifiers();
    ASSERT_EQ(7u, ids.size());
    // An unset name goes out empty, which asks for the value without filtering, whereas an unset
    // patient ID goes out as *.
    EXPECT_TRUE(has(ids[0], "(0008,0052)=PATIENT\n")) << ids[0];
    EXPECT_TRUE(has(ids[0], "(0010,0020)=*\n")) << ids[0];
    EXPECT_TRUE(has(ids[0], "(0010,0010)=\n")) << ids[0];
    EXPECT_TRUE(has(ids[1], "(0010,0010)=F\n")) << ids[1];
    // An empty component in front of a filled one becomes *, so it matches anything while the
    // later one keeps its position; components after the last filled one are left out. A family
    // name F with prefix P therefore becomes F^*^*^P.
    EXPECT_TRUE(has(ids[2], "(0010,0010)=*^G\n")) << ids[2];
    EXPECT_TRUE(has(ids[3], "(0010,0010)=F^*^M\n")) << ids[3];
    EXPECT_TRUE(has(ids[4], "(0010,0010)=F^*^*^P\n")) << ids[4];
    // Patient's Name at series level only in the study root model.
    EXPECT_TRUE(has(ids[5], "(0010,0010)=F^*^*^P\n")) << ids[5];
    EXPECT_TRUE(has(ids[5], "(0008,103e)=\n")) << ids[5];
    EXPECT_FALSE(has(ids[6], "(0010,0010)")) << ids[6];
    EXPECT_TRUE(has(ids[6], "(0008,0052)=SERIES\n")) << ids[6];
    settle();
    EXPECT_EQ(7, sp->releases());
    EXPECT_EQ(0, sp->aborts());
}

// A Patient's Name longer than a request holds is refused before anything
// goes out; one that just fits goes out whole.
TEST_F(Scripted, APatientNameThatDoesNotFitIsRefusedNotCut)
{
    peer::Script s;
    s.find = {{0x0000}};
    start(s);
    // The separator and given name count towards the limit of 511: 509 letters plus ^G make
    // exactly 511 and pass, while 510 plus ^G make 512 and are refused.
    const std::string fits(509, 'F'), over(510, 'F');
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', FAMILY_NAME='" + std::string(700, 'F') + "', GIVEN_NAME='G'\n"
                   "ok = EXECUTE('r = q->QUERY()')\n"
                   "q->SETPROPERTY, FAMILY_NAME='" + over + "'\n"
                   "ok = EXECUTE('r = q->QUERY()')\n"
                   "q->SETPROPERTY, FAMILY_NAME='', GIVEN_NAME='', PATIENT_NAME='" + std::string(512, 'P') + "'\n"
                   "ok = EXECUTE('r = q->QUERY()')\n"
                   "q->SETPROPERTY, QUERY_MODEL=1, QUERY_LEVEL=1\n"
                   "ok = EXECUTE('r = q->QUERY()')\n"
                   "q->SETPROPERTY, QUERY_MODEL=0, QUERY_LEVEL=0, PATIENT_NAME='', FAMILY_NAME='" + fits + "', GIVEN_NAME='G'\n"
                   "r = q->QUERY(COUNT=n) & PRINT, 'fits', n\n");
    EXPECT_EQ(0, r.rc) << r.out << r.err;
    size_t refusals = 0;
    const std::string text = "Error: The patient name of the query is longer than its limit of characters (limit), 511";
    for (size_t p = 0; (p = r.err.find(text, p)) != std::string::npos; ++p)
        ++refusals;
    // The four refusals are the 700 and 510 letter family names, then a 512 letter PATIENT_NAME at
    // patient level and again at study level in the study root model. This covers both ways of
    // giving a name.
    EXPECT_EQ(4u, refusals) << r.err;
    EXPECT_TRUE(has(r.out, "fits")) << r.out << r.err;
    settle();
    // Four queries were refused and one went out, so a single association proves that the length
    // is checked before connecting.
    EXPECT_EQ(1, sp->associations());
    std::vector<std::string> ids = sp->identifiers();
    ASSERT_EQ(1u, ids.size());
    EXPECT_TRUE(has(ids[0], "(0010,0010)=" + fits + "^G\n")) << ids[0];
}

TEST_F(Scripted, CancelNamesTheQueryAndEndsItWithFE00)
{
    peer::Script s;
    // The 300 ms pauses leave time for the cancel to reach the peer after the first match, before
    // the script runs on to its success status.
    s.find = {pending("A"), pending("B", 300), pending("C", 300), pending("D", 300), {0x0000}};
    start(s);
    // CALLBACK_DATA holds the text of the message at which the callback asks to stop, here the
    // first match.
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', CALLBACK_FUNCTION='QCB', CALLBACK_DATA='Received Match 1.'\n"
                   "r = q->QUERY(COUNT=n) & PRINT, 'n', n\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    EXPECT_EQ(1, countOf(cb, "Cancel Request Sent to Remote Node")) << r.out;
    EXPECT_EQ("Query terminated due to Cancel", cb.back()) << r.out;
    ASSERT_EQ(1u, sp->requestIds().size());
    // A cancel has to name the message ID of the request it ends. Equal lists mean that exactly
    // one cancel was sent and that it carried the ID of the one query.
    EXPECT_EQ(sp->requestIds(), sp->cancelIds());
    // The match received before the cancel is kept and counted.
    EXPECT_TRUE(has(r.out, "n           1\n")) << r.out;
}

TEST_F(Scripted, NoAnswerToQueryStartedOpensNoAssociation)
{
    peer::Script s;
    s.find = {pending("A"), {0x0000}};
    start(s);
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', CALLBACK_FUNCTION='QCB', CALLBACK_DATA='Query Started'\n"
                   "r = q->QUERY(COUNT=n) & PRINT, 'n', n, N_ELEMENTS(r)\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    // The first message is reported before any connection is made, so stopping there ends the
    // query with no further message. The caller still gets a full-size array of 1000 elements,
    // with a count of 0.
    EXPECT_EQ((std::vector<std::string>{"Query Started. Querying  SP."}), callbackLines(r.out));
    EXPECT_TRUE(has(r.out, "n           0        1000")) << r.out;
    EXPECT_EQ(0, sp->associations());
}

TEST_F(Scripted, FailureStatusesRaiseAndAbort)
{
    struct Case {
        unsigned status;
        const char *text;
    };
    // The messages give the status in hex and decimal, for example c123H and 49443D. The last
    // status has no specific meaning in the client and must fall through to the unknown-code
    // wording, which lacks the usual prefix.
    for (const Case &c : {Case{0xA700, "Error: Query failed; Provider out of resources. Response code (a700H, 42752D)"},
                          Case{0xA900, "Error: Query failed; Invalid dataset. Response code (a900H, 43264D)"},
                          Case{0xC001, "Error: Query failed; Unable to process. Response code (c001H, 49153D)"},
                          Case{0xC123, "Query Failed. Unknown response code (c123H, 49443D)"}}) {
        peer::Script s;
        // One match precedes the failure, which shows that a partial result does not keep the
        // query from raising.
        s.find = {pending("A"), {c.status}};
        // Each round starts a new peer on its own port, so the entities of the previous round are
        // dropped before start registers them again.
        entities.clear();
        start(s);
        ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                       "q->SETPROPERTY, QUERY_SCP='SP', CALLBACK_FUNCTION='QCB'\n"
                       "r = EXECUTE('x = q->QUERY(COUNT=n)') & PRINT, 'r', r\n");
        ASSERT_EQ(0, r.rc) << r.out << r.err;
        EXPECT_EQ(c.text, callbackLines(r.out).back()) << r.out;
        EXPECT_TRUE(has(r.err, std::string("Error: Failed to process query response from (ae name/aet/err msg), SP, "
                                           "SCRIPTED, ") + c.text))
            << r.err;
        settle();
        // After a failure status the client aborts the association instead of releasing it, even
        // though the script itself continues normally.
        EXPECT_EQ(1, sp->aborts()) << c.text;
        EXPECT_EQ(0, sp->releases()) << c.text;
    }
}

TEST_F(Scripted, ACallbackThatRaisesLeavesNoAssociationOpen)
{
    peer::Script s;
    s.find = {pending("A"), pending("B", 200), {0x0000}};
    start(s);
    // The callback raises at two points: in the middle of the query's responses, and right after
    // the retrieve request has gone out. Both leave an open association that has to be ended while
    // the error passes through.
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', CALLBACK_FUNCTION='QRAISE', CALLBACK_DATA='Received Match 1.'\n"
                   "r = EXECUTE('x = q->QUERY(COUNT=n)') & PRINT, 'r', r\n"
                   "q->SETPROPERTY, CALLBACK_DATA='Retrieve request sent', STORAGE_SCP='DEST'\n"
                   "r = EXECUTE(\"x = q->RETRIEVE(PATIENT_ID='A')\") & PRINT, 'r', r\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    // The three parts must be adjacent: nothing more is reported for the query after its callback
    // raised, and the next callback already belongs to the retrieve.
    EXPECT_TRUE(has(r.out, "Received Match 1.\nr           0\nCB: Retrieve Started")) << r.out;
    EXPECT_TRUE(has(r.err, "raised in the callback")) << r.err;
    settle();
    EXPECT_EQ(2, sp->associations());
    EXPECT_EQ(2, sp->aborts());
    EXPECT_EQ(0, sp->releases());
}

TEST_F(Scripted, MoveStatusesDecideTheResult)
{
    peer::Script s;
    // Status B000 ends the move with one or more failures. The client treats it as a failed
    // retrieve and returns a count of 0, although the reply carries a 1.
    s.move = {{0xFF00}, {0xB000, 0, {}, 1}};
    start(s);
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', STORAGE_SCP='DEST', CALLBACK_FUNCTION='QCB'\n"
                   "r = q->RETRIEVE(PATIENT_ID='P', COUNT=k) & PRINT, 'R', r, k\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "R       0       0\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Error: Failed to process retrieve response from (ae name/aet/err msg), SP, SCRIPTED, "
                           "Retrieve Failed. One or more failures.  Response code (b000H, 45056D)"))
        << r.out;
    std::vector<std::string> ids = sp->identifiers();
    ASSERT_EQ(1u, ids.size());
    EXPECT_TRUE(has(ids[0], "(0010,0020)=P\n")) << ids[0];

    peer::Script s2;
    // A move ended by FE00 counts as a success instead: the result is 1 and the count of 2 from
    // the reply is handed on.
    s2.move = {{0xFF00}, {0xFE00, 0, {}, 2}};
    entities.clear();
    start(s2);
    r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
            "q->SETPROPERTY, QUERY_SCP='SP', STORAGE_SCP='DEST', CALLBACK_FUNCTION='QCB'\n"
            "r = q->RETRIEVE(PATIENT_ID='P', COUNT=k) & PRINT, 'R', r, k\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "R       1       2\n")) << r.out;
    std::vector<std::string> cb = callbackLines(r.out);
    // The last three messages are addressed from the end, so there must be at least three before
    // the indexes are formed.
    ASSERT_GE(cb.size(), 3u);
    EXPECT_EQ("Retrieving...", cb[cb.size() - 3]);
    EXPECT_EQ("Retrieved 2 file(s).", cb[cb.size() - 2]);
    EXPECT_EQ("Retrieve terminated due to Cancel.", cb.back());
}

TEST_F(Scripted, RetrieveOfAnUnknownPlaceholderIsRefused)
{
    peer::Script s;
    // The match has a patient ID but no Study Instance UID, so the query fills that field with the
    // text Unknown Study UID.
    s.find = {{0xFF00, 0, {{0x00100020, "X"}}, -1}, {0x0000}};
    start(s);
    // The placeholder is not empty and would pass the check for a missing keyword, so the retrieve
    // needs a refusal of its own when a caller hands a query result straight back.
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', STORAGE_SCP='DEST', QUERY_LEVEL=1\n"
                   "r = q->QUERY() & PRINT, r[0].STUDY_INSTANCE_UID\n"
                   "e = EXECUTE(\"x = q->RETRIEVE(PATIENT_ID=r[0].PATIENT_ID, STUDY_INSTANCE_UID=r[0].STUDY_INSTANCE_UID)\")"
                   " & PRINT, e\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Unknown Study UID\n")) << r.out;
    EXPECT_TRUE(has(r.err, "Error: Can not retrieve when study uid is set to unknown")) << r.err;
}

TEST_F(Scripted, LongValuesArriveWhole)
{
    // The lengths go well beyond ordinary values to expose any fixed-size buffer on the way. The
    // full name is 108 characters long, 100 for the family name and 8 for ^G^M^P^S, and the suffix
    // at its very end must survive.
    std::string family(100, 'F'), description(3000, 'd');
    peer::Script s;
    s.find = {peer::Reply(0xFF00, 0,
                          {{0x00100020, "X"}, {0x00100010, family + "^G^M^P^S"}, {0x00081030, description},
                           {0x0020000D, "1.2.3"}}),
              {0x0000}};
    start(s);
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', QUERY_MODEL=1\n"
                   "r = q->QUERY() & PRINT, STRLEN(r[0].STUDY_DESCRIPTION), STRLEN(r[0].FAMILY_NAME), "
                   "STRLEN(r[0].PATIENT_NAME), ' ', r[0].SUFFIX\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> out = splitLines(r.out);
    EXPECT_NE(out.end(), std::find(out.begin(), out.end(), "3000 100 108 S")) << r.out;
}

#ifdef DCMKIT_LONG_TESTS
TEST_F(Scripted, ASilentProviderIsGivenUpAfterTwentyOneWaits)
{
    peer::Script s;
    // The peer sends one match and then nothing more, so only the client's own limit on waiting
    // can end the query.
    s.find = {pending("A"), {peer::Reply::kSilent}};
    start(s);
    ZolRun r = zol("q = OBJ_NEW('ZOLFFNORLUNQUERY')\n"
                   "q->SETPROPERTY, QUERY_SCP='SP', CALLBACK_FUNCTION='QCB'\n"
                   "r = q->QUERY(COUNT=n) & PRINT, 'n', n\n");
    ASSERT_EQ(0, r.rc) << r.out << r.err;
    std::vector<std::string> cb = callbackLines(r.out);
    // The client reports 21 waits before it gives up. It then aborts the association but does not
    // raise, and the one match already received is still returned.
    EXPECT_EQ(21, countOf(cb, "Waiting for remote query scp service to reply....")) << r.out;
    EXPECT_EQ("Aborting Wait...remote node failed to reply.", cb.back());
    EXPECT_TRUE(has(r.out, "n           1\n")) << r.out;
    settle();
    EXPECT_EQ(1, sp->aborts());
}
#endif

} // namespace
