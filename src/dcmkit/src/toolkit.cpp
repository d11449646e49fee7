// Toolkit start-up, the installation and per-user configuration directories,
// the per-user copies of the configuration files, and the registry of
// toolkit application identifiers.
#include "dcmkit/dcmkit.h"
#include "dicomtk/dicomtk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
// Holds -1 until InitDicomToolkit has registered the toolkit's own application. Any other value
// makes a later InitDicomToolkit call return at once with a warning.
int _ZOL_g_iAppId = -1;
int32_t _ZOL_g_lInstanceCnt = 0;
// Table of ZOL_NRL_APPID_SLOTS pointers, filled from slot 0 without gaps, so the first null entry
// marks the end. InitDicomToolkit allocates it zeroed, GetAppId adds records, and ReleaseAppIds
// frees both table and records.
xAppIdStruct **_ZOL_g_ppxAppIdStructs = nullptr;
}

namespace {

// The user's copies hold where queries and sends go: only the user may read or change them.
const int kUserFileMode = 0600;
// A directory needs the execute bit as well, or its owner could not open the files in it.
const int kUserDirMode = 0700;

const char kReadme[] =
    "This directory holds your own copy of the DICOM network configuration\n"
    "(norluncfg.xml) and of the DICOM toolkit's configuration (dicomtk.cfg),\n"
    "and the toolkit's log file when its configuration names one.\n"
    "\n"
    "You may delete it, at the cost of your configuration: missing files are\n"
    "copied again from the installation's norlun directory the next time the\n"
    "DICOM module starts. Change norluncfg.xml only through the configuration\n"
    "object (ZOLFFNORLUNCFG), never by hand.\n"
    "\n"
    "Files: norluncfg.xml, dicomtk.cfg, README.txt.\n"
    "\n"
    "The storage daemon harbord uses the installation directory's files, not\n"
    "these, and keeps its own logs there.\n";

void info(const char *text)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_INFO, text);
}

// Raises through ZOL_MSG_LONGJMP, and callers rely on not coming back: GetAppId uses its table and
// record straight after such a check. A long jump skips C++ destructors, so keep objects that need
// one out of the functions that call this.
void error(const char *text)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_LONGJMP, text);
}

void copyFailed(const char *name, const char *src, const char *dst)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS4, ZOL_MSG_INFO,
                         "Error: Failed to copy Norlun Cfg file: (file/src/dest) ", name, src, dst);
}

// Loads the configuration file and reads QRScuServiceAE as a test that it is usable.
int probeConfig(const char *path, int setSystemDir)
{
    // Zeroed so that info() has a terminated string to print even if a failing call leaves no
    // message.
    char msg[NRLXML_MSG_SIZE] = {};
    char value[512] = {};
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
    if (NRLXML_LoadDoc(path, msg, sizeof msg, &doc, &parser) != 0) {
        info(msg);
        return 0;
    }
    // Only the return code counts and the value read is dropped. The document is already loaded
    // here, so the failure path has to unload it too.
    if (NRLXML_GetRootLvlTag(doc, path, value, sizeof value, msg, sizeof msg, "QRScuServiceAE") != 0) {
        info(msg);
        NRLXML_UnLoadDoc(path, msg, sizeof msg, doc, parser);
        return 0;
    }
    // Done for a fresh copy only, so that an existing user file keeps its SystemDir. A failure to
    // set or write it is reported, but the probe still returns 1.
    if (setSystemDir) {
        char dir[ZOL_NRL_PATH_SIZE];
        _ZOL_NRL_GetNorlunInstallDir(dir);
        if (NRLXML_SetRootLvlTag(doc, path, dir, msg, sizeof msg, "SystemDir") != 0 ||
            NRLXML_WriteFile(doc, path, msg) != 0)
            info(msg);
        // The file has just been rewritten since the caller set its mode, so the mode is applied
        // again.
        _ZOL_NRL_Chmod(path, kUserFileMode);
    }
    NRLXML_UnLoadDoc(path, msg, sizeof msg, doc, parser);
    return 1;
}

} // namespace

extern "C" {

char *_ZOL_NRL_GetNorlunInstallDir(char *buf)
{
    const char *sub[] = {"bin", "bin.linux.x86", "norlun"};
    return ZOL_FilePathFromRoot(0, buf, "", nullptr, nullptr, 3, sub);
}

static char *installBinDir(char *buf)
{
    const char *sub[] = {"bin", "bin.linux.x86"};
    return ZOL_FilePathFromRoot(ZOL_FILEPATH_TERM_SEP, buf, "", nullptr, nullptr, 2, sub);
}

// Fills buf, which must hold ZOL_NRL_PATH_SIZE bytes, with the per-user directory, or with an
// empty string when ZOL_AppUserDir yields no usable string.
char *_ZOL_NRL_GetNorlunUserDir(char *buf)
{
    const char *texts[7] = {"tavik", "Norlun Configuration Files", "norlun", "Local Copy of Norlun Configuration Files",
                            kReadme, "1.00", "300"};
    ZOL_VPTR argv[7];
    for (int i = 0; i < 7; ++i)
        argv[i] = ZOL_StrToSTRING(texts[i]);
    ZOL_VPTR dir = ZOL_AppUserDir(7, argv, nullptr);
    buf[0] = 0;
    if (dir && dir->type == ZOL_TYP_STRING && dir->value.str.slen > 0 && dir->value.str.s)
        ZOL_StrBase_strlcpy(buf, dir->value.str.s, ZOL_NRL_PATH_SIZE);
    // The path has been copied into buf by now; dir's string must not be used after this point.
    ZOL_Deltmp(dir);
    // Only the user may list or change the directory, also one made before
    // with a wider mode.
    if (buf[0])
        _ZOL_NRL_Chmod(buf, kUserDirMode);
    for (int i = 0; i < 7; ++i)
        ZOL_Deltmp(argv[i]);
    return buf;
}

// Joins dir and file with a slash, taking null as empty. Returns 1 only if the whole path fits,
// otherwise 0 with out emptied.
int _ZOL_NRL_BuildPath(char *out, int size, const char *dir, const char *file)
{
    if (!out || size <= 0)
        return 0;
    int n = snprintf(out, size_t(size), "%s/%s", dir ? dir : "", file ? file : "");
    // snprintf returns the length the full text needs, without the terminator, so n equal to size
    // is already too long. "/a" and "b.c" give "/a/b.c", 6 characters: size 7 works, size 6 fails.
    if (n < 0 || n >= size) {
        out[0] = 0; // a cut path would name another file
        return 0;
    }
    return 1;
}

int _ZOL_NRL_GetCfgFile(char *buf, int size, int install)
{
    char dir[ZOL_NRL_PATH_SIZE];
    if (install)
        _ZOL_NRL_GetNorlunInstallDir(dir);
    else
        _ZOL_NRL_GetNorlunUserDir(dir);
    return _ZOL_NRL_BuildPath(buf, size, dir, ZOL_NRL_CFG_FILE);
}

// Makes sure the user has a configuration file, copying the installation's only when none exists,
// then tests that it loads. Returns 0 if the file is still absent or fails the probe.
int _ZOL_NRL_UseLocalCfgFiles(void)
{
    char user[ZOL_NRL_PATH_SIZE], install[ZOL_NRL_PATH_SIZE];
    _ZOL_NRL_GetCfgFile(user, sizeof user, 0);
    _ZOL_NRL_GetCfgFile(install, sizeof install, 1);
    int fresh = 0;
    if (!_ZOL_NRL_FileExists(user)) {
        _ZOL_NRL_FileCopy(install, user, 0);
        fresh = 1;
    }
    // The copy's result is not looked at; whether the file is there now decides, which covers both
    // a failed copy and a file that existed before.
    if (!_ZOL_NRL_FileExists(user)) {
        copyFailed(ZOL_NRL_CFG_FILE, install, user);
        return 0;
    }
    _ZOL_NRL_Chmod(user, kUserFileMode);
    return probeConfig(user, fresh);
}

// Sets *copied to 1 when a copy was needed but never clears it, so the caller must set it to 0
// first, as EnsureLocalFiles does.
int _ZOL_NRL_EnsureLocalFile(const char *name, int *copied)
{
    char userDir[ZOL_NRL_PATH_SIZE], installDir[ZOL_NRL_PATH_SIZE];
    char user[ZOL_NRL_PATH_SIZE], install[ZOL_NRL_PATH_SIZE];
    _ZOL_NRL_GetNorlunUserDir(userDir);
    _ZOL_NRL_GetNorlunInstallDir(installDir);
    _ZOL_NRL_BuildPath(user, sizeof user, userDir, name);
    _ZOL_NRL_BuildPath(install, sizeof install, installDir, name);
    if (!_ZOL_NRL_FileExists(user)) {
        if (copied)
            *copied = 1;
        _ZOL_NRL_FileCopy(install, user, 0);
    }
    if (!_ZOL_NRL_FileExists(user)) {
        copyFailed(name, install, user);
        return 0;
    }
    _ZOL_NRL_Chmod(user, kUserFileMode);
    return 1;
}

int _ZOL_NRL_EnsureLocalFiles(int *copied)
{
    if (copied)
        *copied = 0;
    return _ZOL_NRL_EnsureLocalFile(ZOL_NRL_TOOLKIT_FILE, copied);
}

// Unlike UseLocalCfgFiles, this copies over an existing user file, so the user's own settings are
// replaced. The probe gets 0 and therefore only reads.
int _ZOL_NRL_UpdateConfigFile(void)
{
    char user[ZOL_NRL_PATH_SIZE], install[ZOL_NRL_PATH_SIZE];
    _ZOL_NRL_GetCfgFile(user, sizeof user, 0);
    _ZOL_NRL_GetCfgFile(install, sizeof install, 1);
    _ZOL_NRL_FileCopy(install, user, 1);
    if (!_ZOL_NRL_FileExists(user)) {
        copyFailed(ZOL_NRL_CFG_FILE, install, user);
        return 0;
    }
    _ZOL_NRL_Chmod(user, kUserFileMode);
    return probeConfig(user, 0);
}

// Runs in a fixed order: local files, environment, toolkit configuration path, library, table,
// registration. The application id is set last, so after a failure it is still -1 and the call can
// be repeated.
int _ZOL_NRL_InitDicomToolkit(void)
{
    if (_ZOL_g_iAppId != -1) {
        info("Warning: InitDicomToolkit called when appid is not 0. ");
        return 1;
    }
    if (!_ZOL_NRL_UseLocalCfgFiles()) {
        info("Error: Local xml config file initialization errors.");
        return 0;
    }
    int copied = 0;
    if (!_ZOL_NRL_EnsureLocalFiles(&copied)) {
        info("Error: Local merge config file initialization errors.");
        return 0;
    }
    char userDir[ZOL_NRL_PATH_SIZE], cfgFile[ZOL_NRL_PATH_SIZE], binDir[ZOL_NRL_PATH_SIZE];
    _ZOL_NRL_GetNorlunUserDir(userDir);
    _ZOL_NRL_BuildPath(cfgFile, sizeof cfgFile, userDir, ZOL_NRL_TOOLKIT_FILE);
    installBinDir(binDir);
    // A cut path would point the toolkit elsewhere: too long is not set at all.
    char env[1024];
    // Removes any inherited value first. Otherwise, when the new path is too long to set, the
    // getenv check below would find the old one and start-up would go on with the wrong directory.
    unsetenv("DCMKIT_CFG_DIR");
    // The prefix takes 15 characters, so a directory of up to 1008 fits: 15 + 1008 = 1023, plus
    // the terminator.
    if (snprintf(env, sizeof env, "DCMKIT_CFG_DIR=%s", userDir) < int(sizeof env))
        _ZOL_NRL_SetEnv(env);
    if (snprintf(env, sizeof env, "SSMPATH=%s", binDir) < int(sizeof env))
        _ZOL_NRL_SetEnv(env);
    if (!getenv("DCMKIT_CFG_DIR")) {
        info("Error: DCMKIT_CFG_DIR envirionment variable not set.");
        return 0;
    }
    // The toolkit has to know its configuration file before the library is initialized.
    // DTK_ALREADY_INITIALIZED is accepted here and below, so a repeated start-up can get past
    // steps that succeeded earlier.
    int st = MC_Set_MergeINI(cfgFile);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_ALREADY_INITIALIZED) {
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_INFO, "Error: MC_Set_MergeINI failed ",
                             MC_Error_Message(st));
        return 0;
    }
    st = MC_Library_Initialization(nullptr, nullptr, nullptr);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_ALREADY_INITIALIZED) {
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_INFO,
                             "Error: MC_Library_Initialization failed ", MC_Error_Message(st));
        return 0;
    }
    if (!_ZOL_g_ppxAppIdStructs) {
        _ZOL_g_ppxAppIdStructs = static_cast<xAppIdStruct **>(calloc(ZOL_NRL_APPID_SLOTS, sizeof(xAppIdStruct *)));
        if (!_ZOL_g_ppxAppIdStructs)
            error("Error: AppId struct ptr table mem alloc failed.");
    }
    _ZOL_g_iAppId = _ZOL_NRL_RegisterApplication("DCMKIT");
    return 1;
}

// Returns the id for name, registering it on first use. The table must exist, so InitDicomToolkit
// has to come first.
int _ZOL_NRL_GetAppId(const char *name)
{
    xAppIdStruct **table = _ZOL_g_ppxAppIdStructs;
    if (!table)
        error("Error: AppId struct ptr table mem alloc failed.");
    int slot = 0;
    // Stops at a match or at the first free slot. With two names stored in slots 0 and 1, a third
    // new name ends the loop at 2 and is stored there.
    for (; slot < ZOL_NRL_APPID_SLOTS && table[slot]; ++slot)
        if (strcmp(table[slot]->name, name) == 0)
            return table[slot]->id;
    if (slot == ZOL_NRL_APPID_SLOTS)
        error("Error: Ran out of App Id structures.");
    auto *rec = static_cast<xAppIdStruct *>(calloc(1, sizeof(xAppIdStruct)));
    if (!rec)
        error("Error: AppId struct mem alloc failed.");
    ZOL_StrBase_strlcpy(rec->name, name, sizeof rec->name);
    table[slot] = rec;
    // Cached even when the registration fails, so a bad name is tried once.
    rec->id = -1;
    // The record is already in the table with -1. If registration raises, as it does for an empty
    // name, the next call finds the record and returns -1 instead of raising again.
    rec->id = _ZOL_NRL_RegisterApplication(name);
    return rec->id;
}

int _ZOL_NRL_RegisterApplication(const char *name)
{
    if (!name || !*name)
        error("Error: Invalid String length");
    int id = -1;
    int st = MC_Register_Application(&id, name);
    // Reported with ZOL_MSG_RET rather than a long jump, so control comes back and GetAppId can
    // cache the outcome.
    if (st != DTK_NORMAL_COMPLETION)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS3, ZOL_MSG_RET,
                             "Error: MC_Register_Application failed, AppName = ", name, MC_Error_Message(st));
    return id;
}

// Takes the id by address because the toolkit call wants a pointer. Zero and negative ids raise
// before the toolkit is reached.
void _ZOL_NRL_ReleaseApplication(int *id)
{
    if (*id <= 0)
        error("Error: Invalid App Id");
    int st = MC_Release_Application(id);
    if (st != DTK_NORMAL_COMPLETION)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_LONGJMP,
                             "Error: MC_Release_Application failed", MC_Error_Message(st));
}

void _ZOL_NRL_ReleaseAppIds(void)
{
    xAppIdStruct **table = _ZOL_g_ppxAppIdStructs;
    if (!table)
        return;
    // Taken out first: a release that raises must not leave freed records behind.
    _ZOL_g_ppxAppIdStructs = nullptr;
    // The pointers move to the stack so that the table can be freed before the first release call.
    xAppIdStruct *recs[ZOL_NRL_APPID_SLOTS] = {};
    int n = 0;
    for (; n < ZOL_NRL_APPID_SLOTS && table[n]; ++n)
        recs[n] = table[n];
    free(table);
    // Keeps the last failing status and raises only after the loop, so one failure does not stop
    // the other applications from being released or their records from being freed.
    int failed = DTK_NORMAL_COMPLETION;
    for (int i = 0; i < n; ++i) {
        // A name whose registration failed holds no application.
        if (recs[i]->id > 0) {
            int st = MC_Release_Application(&recs[i]->id);
            if (st != DTK_NORMAL_COMPLETION)
                failed = st;
        }
        free(recs[i]);
    }
    if (failed != DTK_NORMAL_COMPLETION)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_LONGJMP,
                             "Error: MC_Release_Application failed", MC_Error_Message(failed));
}

void _ZOL_NRL_CreateAppId(const char *base, int *counter, char *out, int size)
{
    // Counts up before use: base "APP" with *counter at 4 gives "APP5" and leaves 5 behind.
    ++*counter;
    snprintf(out, size_t(size), "%s%d", base, *counter);
}

int _ZOL_NRL_FileCopy(const char *src, const char *dst, int overwrite)
{
    return ZOL_FileCopy(src, dst, overwrite ? 1 : 0);
}

int _ZOL_NRL_FileExists(const char *path) { return ZOL_FileOpExists(path); }

// The mode is set on what was opened, never through a symbolic link: a link
// planted in the directory must not pass the change on to its target.
int _ZOL_NRL_Chmod(const char *path, int mode)
{
    if (!path || !*path)
        return 0;
    // O_NONBLOCK keeps the open from hanging on a named pipe. O_NOFOLLOW guards only the last path
    // component; links in parent directories are still followed.
    int fd = open(ZOL_FileUserExpandPath(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    // Works on the descriptor, so the object checked is the one changed. Only regular files and
    // directories qualify, and fchmod is skipped when the mode already matches: 0644 against 0600
    // is changed, 0600 is left alone.
    int ok = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
             ((st.st_mode & 07777) == mode_t(mode) || fchmod(fd, mode_t(mode)) == 0);
    close(fd);
    return ok ? 1 : 0;
}

int _ZOL_NRL_SetEnv(const char *text)
{
    // Same size as env in InitDicomToolkit, so a setting that passed the length check there is not
    // cut here.
    char buf[1024];
    ZOL_StrBase_strlcpy(buf, text, sizeof buf);
    return ZOL_SetEnv(buf);
}

} // extern "C"
