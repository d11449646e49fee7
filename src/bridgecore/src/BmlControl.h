// Control block: the numbered controls and texts a BML_INIT_DATA block names,
// plus the debug output of the bridge.
#pragma once

#include <stdint.h>

#include "bridgecore/bml.h"

// isset tells a control that was never given from one given as 0. data is wide enough for an
// integer or a pointer; the reader must know which was stored.
typedef struct {
    int isset;
    intptr_t data;
} BML_CONTROL_T;

// These values index m_control directly. BML_CTRL_COUNT has to stay one above the highest id, or
// Valid rejects the new control.
enum {
    BML_CTRL_ZOLINITDATA = 4,
    BML_CTRL_EXECMODE = 6,
    BML_CTRL_LOCK_EXECUTE = 9,
    BML_CTRL_LOCK_ENABLE_SYSRTN = 10,
    BML_CTRL_LOCK_EXIT = 11,
    BML_CTRL_LOCK_CALL_FUNCTION = 12,
    BML_CTRL_LOCK_CALL_METHOD = 13,
    BML_CTRL_LOCK_CALL_PROCEDURE = 14,
    BML_CTRL_CLIENT_DIR = 17,
    BML_CTRL_OPSEXE_DIR = 18,
    BML_CTRL_OPS_OPTIONS = 19,
    BML_CTRL_DEBUG = 20,
    BML_CTRL_INOUT_CHECK = 21,
    BML_CTRL_CAPTURE = 22,
    BML_CTRL_VAR_EXCHANGE = 23,
    BML_CTRL_ARGS = 32,
    BML_CTRL_COUNT = 33
};

// Both sizes include the terminator, so a path keeps at most 1023 characters and longer ones are
// cut.
#define BML_CONTROL_ERR_SIZE 2048
#define BML_CONTROL_PATH_SIZE 1024

// Copying is deleted because the object owns m_argv and two owners would free it twice; Clone
// makes an independent list instead.
class CBmlControl {
public:
    CBmlControl();
    ~CBmlControl();
    CBmlControl(const CBmlControl&) = delete;
    CBmlControl& operator=(const CBmlControl&) = delete;

    int Initialize(const BML_INIT_DATA* pInit);
    void Reset();
    void Clone(CBmlControl* dst) const;
    static int SaveCommandLineArgs(CBmlControl* blk, int argc, char** argv);
    static void ReleaseCommandLineArgs(CBmlControl* blk);

    int IsControlSet(int id) const { return Valid(id) ? m_control[id].isset : 0; }
    // Not the opposite of IsControlDisabled: for an unset or invalid id both answer 0.
    int IsControlEnabled(int id) const { return Valid(id) && m_control[id].isset && m_control[id].data != 0; }
    int IsControlDisabled(int id) const {
        return Valid(id) && m_control[id].isset && m_control[id].data == 0;
    }
    int IsControlContext(int ctx) const { return ctx == m_context; }
    void EnableControl(int id, int enable) { SetDataInt(id, enable); }
    void SetDataInt(int id, int v);
    void SetDataPVoid(int id, void* p);
    // -1 stands for unset, so a stored -1 looks the same; ask IsControlSet where that matters.
    int GetDataInt(int id) const { return IsControlSet(id) ? static_cast<int>(m_control[id].data) : -1; }
    void* GetDataPVoid(int id) const {
        return IsControlSet(id) ? reinterpret_cast<void*>(m_control[id].data) : nullptr;
    }
    // Debug level 1 turns on output only, level 2 turns on command echo as well.
    int DoDebugOutput() const { return IsControlSet(BML_CTRL_DEBUG) && m_control[BML_CTRL_DEBUG].data > 0; }
    int DoCommandEcho() const { return IsControlSet(BML_CTRL_DEBUG) && m_control[BML_CTRL_DEBUG].data > 1; }

    // The texts returned here and below are the object's own buffers: they end with it and change
    // when it is reset or initialised again.
    const char* GetErr() const { return m_szErr; }
    int GetContext() const { return m_context; }
    int IsInitialized() const { return m_bInitialized; }
    const char* GetStdoutFile() const { return m_szStdoutFile; }
    const char* GetOPSExeDir() const { return m_szOPSExeDir; }
    const char* GetZOLClientDir() const { return m_szZOLClientDir; }
    int GetArgc() const { return m_argc; }
    char** GetArgv() const { return m_argv; }

private:
    static bool Valid(int id) { return id >= 0 && id < BML_CTRL_COUNT; }
    int Refuse(const char* text);

    int m_bInitialized;
    int m_context;
    BML_CONTROL_T m_control[BML_CTRL_COUNT];
    char m_szErr[BML_CONTROL_ERR_SIZE];
    char m_szStdoutFile[BML_CONTROL_PATH_SIZE];
    char m_szOPSExeDir[BML_CONTROL_PATH_SIZE];
    char m_szZOLClientDir[BML_CONTROL_PATH_SIZE];
    // Counts the leading "zol" but not the closing null entry of m_argv.
    int m_argc;
    char** m_argv;
};

// Debug output to descriptor 1.
void write_stdout(const char* text);
void write_line_with_prefix(const char* prefix, const char* line);
int DebugOutputPrefixParm(const char* prefixFmt, const char* arg, const char* text);
void DebugOutput(const char* prefix, const char* text);

// Text helpers of the facade.
int StrCmp(const char* a, const char* b, int bCaseInsensitive);
// Works in place, so the text must be writable; null is ignored.
void StrToUpper(char* s);
void StrToLower(char* s);
// Copies at most size-1 characters and terminates; a null source gives "".
void StrCopyN(char* dst, const char* src, size_t size);
