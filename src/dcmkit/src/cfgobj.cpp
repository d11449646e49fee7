// The network configuration object ZOLFFNORLUNCFG: one loaded copy of the
// configuration file, read, validated, changed and written back.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "cfgobj.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

struct DocPair {
    NRLXML_DOC doc;
    NRLXML_PARSER parser;
};

// Documents by key: the instance holds a key (positive, never reused), not a pointer.
std::map<int, DocPair> &documents()
{
    static std::map<int, DocPair> &docs = *new std::map<int, DocPair>;
    return docs;
}
int s_nextKey = 0;

const char *const kStandardEntities[] = {"ZOL_AE_QUERY_SCU", "ZOL_AE_STOR_SCP", "ZOL_AE_STOR_SCU", "ZOL_AE_ECHO_SCU"};

struct AeRecord {
    ZOL_STRING name;
    ZOL_STRING aet;
    ZOL_STRING host;
    ZOL_ULONG port;
    ZOL_STRING serviceList;
    ZOL_STRING serviceType;
};

void fail1(const char *text) { ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_LONGJMP, text); }

void fail2(const char *text, const char *value)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_LONGJMP, text, value);
}

const char *textOf(const ZOL_STRING &s) { return s.slen > 0 && s.s ? s.s : ""; }

// The text of a one-element string argument, or the error `text`.
const char *stringArg(ZOL_VPTR v, const char *text)
{
    if (!v || v->type != ZOL_TYP_STRING || (v->flags & ZOL_V_NOT_SCALAR))
        fail1(text);
    return textOf(v->value.str);
}

// A value of any type as text; `converted` receives the temporary made for
// it (freed with freeConverted; on an error the core frees it).
const char *asText(ZOL_VPTR v, ZOL_VPTR *converted)
{
    ZOL_VPTR s = ZOL_CvtString(1, &v, nullptr);
    *converted = s != v ? s : nullptr;
    return textOf(*ZOL_VarGet1EltStringDesc(s, nullptr, 1));
}

void freeConverted(ZOL_VPTR converted)
{
    if (converted)
        ZOL_Deltmp(converted);
}

void putEntity(char *base, const xApplEntity &e)
{
    auto *r = reinterpret_cast<AeRecord *>(base);
    ZOL_StrStore(&r->name, e.Name);
    ZOL_StrStore(&r->aet, e.AET);
    ZOL_StrStore(&r->host, e.Hostname);
    r->port = e.Port;
    ZOL_StrStore(&r->serviceList, e.ServiceList);
    ZOL_StrStore(&r->serviceType, e.ServiceType);
}

void setCount(ZOL_VPTR out, unsigned n)
{
    if (out)
        ZOL_VarCopy(ZOL_GettmpULong(ZOL_ULONG(n)), out);
}

// One lower-cased name of the settings table, at most 51 characters.
void lowerCopy(const char *in, char out[52])
{
    size_t i = 0;
    for (; in[i] && i < 51; ++i)
        out[i] = char(tolower((unsigned char)in[i]));
    out[i] = 0;
}

const char *dropLeadingSpaces(const char *s) { return s + _ZOL_NRL_CountLeadingSpaces(s); }

struct Setting {
    const char *key;
    const char *element;
};
const Setting kSettings[] = {
    {"qrscuserviceae", "QRScuServiceAE"},       {"storscpserviceae", "StorScpServiceAE"},
    {"storscuserviceae", "StorScuServiceAE"},   {"echoscuserviceae", "EchoScuServiceAE"},
    {"fileextension", "FileExtension"},         {"storscpdir", "StorScpDir"},
    {"maxqueryresponses", "MaxQueryResponses"}, {"storscpctrlport", "StorScpCtrlPort"},
    {"acceptany", "AcceptAny"},                 {"configfile", nullptr},
    {"systemdir", "SystemDir"},                 {"migrated", "Migrated"},
};

const Setting *settingOf(const char *lower)
{
    for (const Setting &s : kSettings)
        if (strcmp(s.key, lower) == 0)
            return &s;
    return nullptr;
}

struct CountKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
};
ZOL_KW_PAR count_kw[] = {
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(CountKW, count))}, ZOL_KW_END_ROW};

struct EntitiesKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
    int typeGiven;
    ZOL_STRING type;
};
ZOL_KW_PAR entities_kw[] = {
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(EntitiesKW, count))},
    {"SERVICE_TYPE", ZOL_TYP_STRING, 1, 0, reinterpret_cast<int *>(offsetof(EntitiesKW, typeGiven)),
     reinterpret_cast<char *>(offsetof(EntitiesKW, type))},
    ZOL_KW_END_ROW};

struct InitKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG system;
};
ZOL_KW_PAR init_kw[] = {{"SYSTEM", ZOL_TYP_LONG, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(InitKW, system))},
                        ZOL_KW_END_ROW};

// Loads `path` into a new document entry of the instance.
int loadInto(CfgInstance *inst, const char *path, char *msg)
{
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
    if (NRLXML_LoadDoc(path, msg, NRLXML_MSG_SIZE, &doc, &parser) != 0)
        return 0;
    int key = ++s_nextKey;
    documents()[key] = DocPair{doc, parser};
    inst->doc = key;
    inst->parser = key;
    return 1;
}

// Forgets the instance's document; 1 when there was none or it unloaded.
int unloadFrom(CfgInstance *inst, char *msg)
{
    int key = inst->doc;
    inst->doc = 0;
    inst->parser = 0;
    auto it = documents().find(key);
    if (key == 0 || it == documents().end())
        return 1;
    DocPair p = it->second;
    documents().erase(it);
    return NRLXML_UnLoadDoc(textOf(inst->file), msg, NRLXML_MSG_SIZE, p.doc, p.parser) == 0;
}

// Raises unless the document defines an entity of that name.
void requireEntity(NRLXML_DOC doc, CfgInstance *inst, const char *name)
{
    char msg[NRLXML_MSG_SIZE] = {};
    int flag = 0;
    if (NRLXML_IsValidApplEntity(doc, textOf(inst->file), name, msg, sizeof msg, &flag) != 0)
        fail1(msg);
    if (!flag)
        fail2("Error: Value is a not a defined Appl Entity Name (val)", name);
}

} // namespace

CfgInstance *cfgInstance(ZOL_VPTR obj) { return reinterpret_cast<CfgInstance *>(ZOL_ObjGetInstanceData(obj, nullptr, "ZOLFFNORLUNCFG", 0)); }

NRLXML_DOC cfgDocument(CfgInstance *inst)
{
    auto it = documents().find(inst->doc);
    if (inst->doc == 0 || it == documents().end())
        fail2("Error: No configuration document is loaded (file)", textOf(inst->file));
    return it->second.doc;
}

const char *cfgPath(CfgInstance *inst) { return textOf(inst->file); }

void cfgStoreFailed(const char *msg) { fail1(msg); }

extern "C" {

void ZOL_ffNORLUNCfgStartup(void)
{
    ZOL_ObjSetSessionResetFunc(ZOL_StructDefPtr_ZOLFFNORLUNCFG(), ZOL_ffNORLUNCfgResetSession);
}

void ZOL_ffNORLUNCfgResetSession(ZOL_HEAPVPTR obj)
{
    ZOL_VARIABLE ref{};
    ref.type = ZOL_TYP_OBJREF;
    ref.value.hvid = obj->hash_id;
    auto *inst = reinterpret_cast<CfgInstance *>(ZOL_ObjGetInstanceData(&ref, nullptr, "ZOLFFNORLUNCFG", 0));
    char msg[NRLXML_MSG_SIZE];
    if (inst)
        unloadFrom(inst, msg);
}

void ZOL_ffNORLUNCfgFullResetSession(ZOL_HEAPVPTR) {}

ZOL_VPTR ZOL_ffNORLUNCfgInit(int argc, ZOL_VPTR argv[], char *argk)
{
    InitKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, init_kw, nullptr, 1, &kw);
    CfgInstance *inst = cfgInstance(argv[0]);
    inst->dirty = 0;
    char path[ZOL_NRL_PATH_SIZE], msg[NRLXML_MSG_SIZE] = {}, value[256];
    _ZOL_NRL_GetCfgFile(path, sizeof path, kw.system != 0);
    ZOL_StrStore(&inst->file, path);
    if (!loadInto(inst, path, msg)) {
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_INFO, msg);
        return ZOL_GettmpLong(0);
    }
    if (NRLXML_GetRootLvlTag(cfgDocument(inst), path, value, sizeof value, msg, sizeof msg, "QRScuServiceAE") != 0) {
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_INFO,
                             "Fatal Error reading parameters in cfg file (file)", path);
        return ZOL_GettmpLong(0);
    }
    return ZOL_GettmpLong(1);
}

void ZOL_ffNORLUNCfgCleanup(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    char msg[NRLXML_MSG_SIZE] = {};
    if (!unloadFrom(inst, msg))
        fail1(msg);
}

ZOL_VPTR ZOL_ffNORLUNCfgGetValue(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    const char *name = stringArg(argv[1], "Error: Argument must be a string");
    char lower[52];
    lowerCopy(name, lower);
    const Setting *s = settingOf(lower);
    if (!s)
        fail2("Error: Invalid config parameter name", lower);
    if (!s->element)
        return ZOL_StrToSTRING(cfgPath(inst));
    // The whole text, however long it is: a value is never handed back cut.
    // The document first: without one the method raises, holding nothing.
    NRLXML_DOC doc = cfgDocument(inst);
    const char *path = cfgPath(inst);
    char msg[NRLXML_MSG_SIZE] = {};
    for (size_t size = 256;; size *= 2) {
        char *value = static_cast<char *>(malloc(size));
        if (!value)
            fail1("Error: Out of memory.");
        if (NRLXML_GetRootLvlTag(doc, path, value, int(size), msg, sizeof msg, s->element) != 0) {
            free(value);
            fail1(msg);
        }
        if (strlen(value) + 1 < size || size >= (size_t(1) << 30)) {
            ZOL_VPTR text = ZOL_StrToSTRING(value);
            free(value);
            return text;
        }
        free(value);
    }
}

void ZOL_ffNORLUNCfgSetValue(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    const char *name = stringArg(argv[1], "Error: Argument 1 must be a string");
    char lower[52];
    lowerCopy(name, lower);
    ZOL_VPTR converted = nullptr;
    const char *value = asText(argv[2], &converted);
    const Setting *s = settingOf(lower);
    if (!s)
        fail2("Error: Invalid config parameter name", lower);
    bool entity = strstr(lower, "serviceae") != nullptr;
    char lowered[52];
    if (strcmp(lower, "fileextension") == 0) {
        if (strlen(value) > 3)
            fail2("Error: File Extension can not be greater than 3 characters (val)", value);
    } else if (strcmp(lower, "storscpdir") == 0) {
        if (!*value)
            fail1("Error: Storage Scp dir can not be set to null");
        if (strlen(value) > 256)
            fail1("Error: Parameter is too long.");
    } else if (strcmp(lower, "maxqueryresponses") == 0) {
        value = dropLeadingSpaces(value);
        if (strlen(value) > 5)
            fail1("Error: Parameter is too long.");
        if (cfgDecimalValue(value) == 0)
            fail2("Error: Max Query Responses value is not valid (it must be > 0) (val)", value);
    } else if (strcmp(lower, "storscpctrlport") == 0) {
        value = dropLeadingSpaces(value);
        if (strlen(value) > 6)
            fail1("Error: Parameter is too long.");
        unsigned long long port = cfgDecimalValue(value);
        if (port == 0 || port > 65535)
            fail2("Error: Stor Scp Ctrl Port value is not valid (it must be > 0) (val)", value);
    } else if (strcmp(lower, "configfile") == 0) {
        fail1("Error: ConfigFile is a get only parameter.");
    } else if (strcmp(lower, "systemdir") == 0) {
        fail1("Error: SystemDir is a get only parameter.");
    } else if (strcmp(lower, "migrated") == 0) {
        fail1("Error: Migrated is a get only parameter.");
    }
    NRLXML_DOC doc = cfgDocument(inst);
    char msg[NRLXML_MSG_SIZE] = {};
    if (entity) {
        requireEntity(doc, inst, value);
        if (strlen(value) > 30)
            fail1("Error: Parameter is too long.");
    } else if (strcmp(lower, "acceptany") == 0) {
        lowerCopy(value, lowered);
        if (strcmp(lowered, "yes") != 0 && strcmp(lowered, "no") != 0)
            fail2("Error: Value must be a set Yes or No (val)", value);
        value = lowered;
    }
    if (NRLXML_SetRootLvlTag(doc, cfgPath(inst), value, msg, sizeof msg, s->element) != 0)
        fail1(msg);
    inst->dirty = 1;
    freeConverted(converted);
}

static ZOL_VPTR nameList(int argc, ZOL_VPTR argv[], char *argk, bool lists)
{
    CountKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, count_kw, nullptr, 1, &kw);
    CfgInstance *inst = cfgInstance(argv[0]);
    NRLXML_DOC doc = cfgDocument(inst);
    char msg[NRLXML_MSG_SIZE] = {};
    int n = 0;
    int st = lists ? NRLXML_GetServiceListCount(doc, cfgPath(inst), &n, msg, sizeof msg)
                   : NRLXML_GetServiceTypesCount(doc, cfgPath(inst), &n, msg, sizeof msg);
    if (st != 0)
        fail1(msg);
    ZOL_VPTR result = nullptr;
    if (n <= 0) {
        // The language has no empty arrays: one empty name, and a count of 0.
        setCount(kw.count, 0);
        if (kw._free)
            ZOL_KWFree();
        return ZOL_StrToSTRING("");
    }
    ZOL_VPTR holder = nullptr;
    char *slots = static_cast<char *>(ZOL_GetScratch(&holder, ZOL_MEMINT(n) * 32, 1));
    st = lists ? NRLXML_GetServiceLists(doc, cfgPath(inst), slots, n, msg, sizeof msg)
               : NRLXML_GetServiceTypes(doc, cfgPath(inst), slots, n, msg, sizeof msg);
    if (st != 0)
        fail1(msg);
    auto *names = reinterpret_cast<ZOL_STRING *>(ZOL_MakeTempVector(ZOL_TYP_STRING, n, 0, &result));
    for (int i = 0; i < n; ++i) {
        char one[33] = {};
        memcpy(one, slots + 32 * i, 32);
        ZOL_StrStore(&names[i], one);
    }
    ZOL_Deltmp(holder);
    setCount(kw.count, unsigned(n));
    if (kw._free)
        ZOL_KWFree();
    return result;
}

ZOL_VPTR ZOL_ffNORLUNCfgGetServiceLists(int argc, ZOL_VPTR argv[], char *argk)
{
    return nameList(argc, argv, argk, true);
}

ZOL_VPTR ZOL_ffNORLUNCfgGetServiceTypes(int argc, ZOL_VPTR argv[], char *argk)
{
    return nameList(argc, argv, argk, false);
}

ZOL_VPTR ZOL_ffNORLUNCfgGetApplicationEntity(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    const char *name = stringArg(argv[1], "Error: Invalid parameter");
    xApplEntity e{};
    char msg[NRLXML_MSG_SIZE] = {};
    if (NRLXML_GetApplEntity(cfgDocument(inst), cfgPath(inst), &e, msg, sizeof msg, name) != 0)
        fail1(msg);
    ZOL_VPTR result = nullptr;
    char *data = ZOL_MakeTempStructVector(ZOL_StructDefPtr_ZOLFFNORLUNCFGAE(), 1, &result, 1);
    putEntity(data, e);
    return result;
}

ZOL_VPTR ZOL_ffNORLUNCfgGetApplicationEntities(int argc, ZOL_VPTR argv[], char *argk)
{
    EntitiesKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, entities_kw, nullptr, 1, &kw);
    CfgInstance *inst = cfgInstance(argv[0]);
    NRLXML_DOC doc = cfgDocument(inst);
    char msg[NRLXML_MSG_SIZE] = {};
    int total = 0, kept = 0;
    if (NRLXML_GetApplEntityCount(doc, cfgPath(inst), &total, msg, sizeof msg) != 0)
        fail1(msg);
    ZOL_VPTR holder = nullptr;
    xApplEntity *recs = nullptr;
    if (total > 0) {
        recs = static_cast<xApplEntity *>(ZOL_GetScratch(&holder, total, sizeof(xApplEntity)));
        if (NRLXML_GetApplEntities(doc, cfgPath(inst), recs, kw.typeGiven ? 1 : 0,
                                   kw.typeGiven ? textOf(kw.type) : "", total, msg, sizeof msg, &kept) != 0)
            fail1(msg);
    }
    ZOL_SREF sdef = ZOL_StructDefPtr_ZOLFFNORLUNCFGAE();
    ZOL_VPTR result = nullptr;
    char *data = ZOL_MakeTempStructVector(sdef, kept > 0 ? kept : 1, &result, 1);
    for (int i = 0; i < kept; ++i)
        putEntity(data + i * sdef->length, recs[i]);
    ZOL_Deltmp(holder);
    setCount(kw.count, unsigned(kept > 0 ? kept : 0));
    if (kw._free)
        ZOL_KWFree();
    return result;
}

ZOL_VPTR ZOL_ffNORLUNCfgIsDirty(int, ZOL_VPTR argv[], char *)
{
    return ZOL_GettmpLong(cfgInstance(argv[0])->dirty);
}

void ZOL_ffNORLUNCfgSetApplicationEntity(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    const char *name = textOf(*ZOL_VarGet1EltStringDesc(argv[1], nullptr, 1));
    const char *aet = textOf(*ZOL_VarGet1EltStringDesc(argv[2], nullptr, 1));
    const char *host = textOf(*ZOL_VarGet1EltStringDesc(argv[3], nullptr, 1));
    if (strlen(name) > 30)
        fail1("Error: Applicaition Entity Name is too long.");
    if (strlen(aet) > 16)
        fail1("Error: Applicaition Entity AET is too long.");
    if (strlen(host) > 30)
        fail1("Error: Applicaition Entity HostName is too long.");
    ZOL_VPTR converted = nullptr;
    const char *port = dropLeadingSpaces(asText(argv[4], &converted));
    if (strlen(port) > 5)
        fail1("Error: Applicaition Entity Port Number is too long.");
    unsigned long long p = cfgDecimalValue(port);
    if (p == 0 || p > 65535)
        fail2("Error: Applicaition Entity Port Number is invalid (val)", port);
    const char *list = textOf(*ZOL_VarGet1EltStringDesc(argv[5], nullptr, 1));
    const char *type = textOf(*ZOL_VarGet1EltStringDesc(argv[6], nullptr, 1));
    if (strlen(list) > 30)
        fail1("Error: Applicaition Entity Service List Name is too long.");
    if (strlen(type) > 30)
        fail1("Error: Applicaition Entity Type is too long.");
    NRLXML_DOC doc = cfgDocument(inst);
    char msg[NRLXML_MSG_SIZE] = {};
    int flag = 0;
    if (NRLXML_IsValidServiceList(doc, cfgPath(inst), list, msg, sizeof msg, &flag) != 0)
        fail1(msg);
    if (!flag)
        fail2("Error: Value ia not a defined Service List Name (val)", list);
    if (NRLXML_SetApplEntity(doc, cfgPath(inst), name, aet, host, port, list, type, msg, sizeof msg) != 0)
        fail1(msg);
    inst->dirty = 1;
    freeConverted(converted);
}

void ZOL_ffNORLUNCfgRemoveApplicationEntity(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    const char *name = textOf(*ZOL_VarGet1EltStringDesc(argv[1], nullptr, 1));
    NRLXML_DOC doc = cfgDocument(inst);
    char msg[NRLXML_MSG_SIZE] = {};
    requireEntity(doc, inst, name);
    for (const char *std : kStandardEntities)
        if (strcmp(name, std) == 0) {
            char text[160];
            snprintf(text, sizeof text, "Error: %s is a standard application entity and it can not be deleted", std);
            fail1(text);
        }
    if (NRLXML_RemoveApplEntity(doc, cfgPath(inst), msg, sizeof msg, name) != 0)
        fail1(msg);
    inst->dirty = 1;
}

void ZOL_ffNORLUNCfgCommit(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    NRLXML_DOC doc = cfgDocument(inst);
    const char *path = cfgPath(inst);
    if (!_ZOL_NRL_FileExists(path))
        fail2("Commit Failed - file does not exist", path);
    if (access(path, W_OK) != 0)
        fail2("Commit Failed - file does not have write permissions", path);
    char msg[NRLXML_MSG_SIZE] = {};
    if (NRLXML_WriteFile(doc, path, msg) != 0)
        fail1(msg);
    inst->dirty = 0;
}

void ZOL_ffNORLUNCfgUpdateConfigurationFile(int, ZOL_VPTR argv[], char *)
{
    CfgInstance *inst = cfgInstance(argv[0]);
    char msg[NRLXML_MSG_SIZE] = {};
    if (!unloadFrom(inst, msg))
        fail1(msg);
    if (!_ZOL_NRL_UpdateConfigFile())
        fail2("Error: Failed to update configuration file", cfgPath(inst));
    if (!loadInto(inst, cfgPath(inst), msg))
        fail1(msg);
}

} // extern "C"

unsigned long long cfgDecimalValue(const char *text)
{
    unsigned long long v = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + unsigned(*p - '0');
        if (v > 0xFFFFFFFFull)
            return v; // far out of every range checked
    }
    return v;
}
