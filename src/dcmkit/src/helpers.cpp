// Tag texts, VR names, UIDs, person names, configuration look-ups and
// transfer syntax descriptions.
#include "dcmkit/dcmkit.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

namespace {

// Code to name; code 25 has none.
const char *const kVrNames[28] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN",
                                  "SH", "ST", "TM", "UT", "UI", "SS", "US", "AT", "SL", "UL",
                                  "FL", "FD", "UN", "OB", "OW", nullptr, "OF", "SQ"};

// Name to code, searched in this order; UN is left out (the default).
const struct {
    const char *name;
    int code;
} kVrCodes[] = {{"AE", 0},  {"AS", 1},  {"CS", 2},  {"DA", 3},  {"DS", 4},  {"DT", 5},  {"IS", 6},
                {"LO", 7},  {"LT", 8},  {"PN", 9},  {"SH", 10}, {"ST", 11}, {"TM", 12}, {"UT", 13},
                {"UI", 14}, {"SS", 15}, {"US", 16}, {"AT", 17}, {"SL", 18}, {"UL", 19}, {"FL", 20},
                {"FD", 21}, {"OB", 23}, {"OW", 24}, {"OF", 26}, {"SQ", 27}};
const int kVrUnknown = 22;

const char *const kSyntaxDescriptions[31] = {
    " Implicit VR Little Endian",
    " Explicit VR Little Endian",
    " Explicit VR Big Endian",
    " Implicit VR Big Endian",
    " Unknown Transfer Syntax",
    " RLE",
    " JPEG Baseline",
    " JPEG Extended (2 & 4)",
    " JPEG Extended (3 & 5)",
    " JPEG Spectral, Non-Hier (6 & 8)",
    " JPEG Spectral, Non-Hier (7 & 9)",
    " JPEG Full, Non-Hier (10 & 12)",
    " JPEG Full, Non-Hier (11 & 13)",
    " JPEG Lossless, Non-Hier (14)",
    " JPEG Lossless, Non-Hier (15)",
    " JPEG Extended, Hier (16 & 18)",
    " JPEG Extended, Hier (17 & 19)",
    " JPEG Spectral, Hier (20 & 22)",
    " JPEG Spectral, Hier (21 & 23)",
    " JPEG Full, Hier (24 & 26)",
    " JPEG Full, Hier (25 & 27)",
    " JPEG Lossless, Hier (28)",
    " JPEG Lossless, Hier (29)",
    " JPEG Lossless, Non-Hier (1st)",
    " JPEG 2000 Lossless",
    " JPEG 2000",
    " Unknown Transfer Syntax",
    " Unknown Transfer Syntax",
    " Unknown Transfer Syntax",
    " Private Syntax 1",
    " Private Syntax 2",
};
const int kFirstSyntax = 100, kLastSyntax = 130;

// Loads the user's configuration file, runs `read` on it and unloads it;
// 0 when the read succeeded, 1 otherwise (the store's message is shown).
template <class Read> int withUserConfig(Read read)
{
    char path[ZOL_NRL_PATH_SIZE], msg[NRLXML_MSG_SIZE] = {};
    _ZOL_NRL_GetCfgFile(path, sizeof path, 0);
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
    if (NRLXML_LoadDoc(path, msg, sizeof msg, &doc, &parser) != 0) {
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_INFO, msg);
        return 1;
    }
    int st = read(doc, path, msg);
    if (st != 0)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_INFO, msg);
    char msg2[NRLXML_MSG_SIZE];
    NRLXML_UnLoadDoc(path, msg2, sizeof msg2, doc, parser);
    return st;
}

} // namespace

extern "C" {

int _ZOL_NRL_ConvertTagToULong(const char *text, uint32_t *tag)
{
    char digits[17] = {};
    int n = 0;
    for (int i = 0; text && i < 16 && text[i]; ++i)
        if (isxdigit((unsigned char)text[i]))
            digits[n++] = text[i];
    *tag = 0;
    // More than eight digits do not name a tag.
    if (n == 0 || n > 8)
        return 0;
    *tag = uint32_t(strtoul(digits, nullptr, 16));
    return *tag != 0 ? 1 : 0;
}

int _ZOL_NRL_CountLeadingSpaces(const char *text)
{
    if (!text || !*text)
        return 0;
    size_t len = strlen(text), n = 0;
    while (n + 1 < len && text[n] == ' ')
        ++n;
    return int(n);
}

int _ZOL_NRL_ConvertVrToStr(int code, char name[3])
{
    const char *n = code >= 0 && code < 28 ? kVrNames[code] : nullptr;
    memcpy(name, n ? n : "??", 3);
    return n ? 1 : 0;
}

int _ZOL_VRToMcVrEnum(const char *text)
{
    if (!text || strlen(text) != 2)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_DICOM_VR, ZOL_MSG_LONGJMP);
    for (const auto &vr : kVrCodes)
        if (toupper((unsigned char)text[0]) == vr.name[0] && toupper((unsigned char)text[1]) == vr.name[1])
            return vr.code;
    return kVrUnknown;
}

int _ZOL_NRL_CreateUID(char *buf, int size)
{
    // "2.25." and up to 39 digits.
    if (!buf || size < 45)
        return 0;
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t r = getrandom(b + got, sizeof b - got, 0);
        if (r <= 0) {
            buf[0] = 0;
            return 0;
        }
        got += size_t(r);
    }
    b[6] = (b[6] & 0x0F) | 0x40; // version 4
    b[8] = (b[8] & 0x3F) | 0x80; // variant 1
    unsigned __int128 v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    char digits[40];
    int n = 0;
    do {
        digits[n++] = char('0' + int(v % 10));
        v /= 10;
    } while (v);
    memset(buf, 0, size_t(size));
    memcpy(buf, "2.25.", 5);
    for (int i = 0; i < n; ++i)
        buf[5 + i] = digits[n - 1 - i];
    return 1;
}

const char *_ZOL_NRL_ParseToken(const char *src, char *dst, int size, char delimiter)
{
    if (!dst || size <= 0)
        return src;
    memset(dst, 0, size_t(size));
    if (!src || !*src)
        return src;
    int n = 0;
    const char *p = src;
    while (*p && *p != delimiter && n < size - 1)
        dst[n++] = *p++;
    // A token longer than the destination is cut; the next split starts after it.
    while (*p && *p != delimiter)
        ++p;
    return *p == delimiter ? p + 1 : p;
}

const char *_ZOL_NRL_ParsePersonNameAttr(const char *src, char *family, char *given, char *middle, char *prefix,
                                         char *suffix, int size)
{
    const char *p = _ZOL_NRL_ParseToken(src, family, size, '^');
    p = _ZOL_NRL_ParseToken(p, given, size, '^');
    p = _ZOL_NRL_ParseToken(p, middle, size, '^');
    p = _ZOL_NRL_ParseToken(p, prefix, size, '^');
    return _ZOL_NRL_ParseToken(p, suffix, size, '^');
}

int _ZOL_NRL_GetCfgAE(const char *name, xApplEntity *rec)
{
    return withUserConfig([&](NRLXML_DOC doc, const char *path, char *msg) {
        return NRLXML_GetApplEntity(doc, path, rec, msg, NRLXML_MSG_SIZE, name);
    });
}

int _ZOL_NRL_GetCfgRootLvlVal(const char *name, char *buf, int size)
{
    if (!buf || size <= 0)
        return 1;
    // Read one character further: a value that does not fit fails, since
    // cut it would name another entity or number.
    char *whole = static_cast<char *>(calloc(size_t(size) + 1, 1));
    if (!whole)
        return 1;
    int st = withUserConfig([&](NRLXML_DOC doc, const char *path, char *msg) {
        int rc = NRLXML_GetRootLvlTag(doc, path, whole, size + 1, msg, NRLXML_MSG_SIZE, name);
        if (rc == 0 && strlen(whole) >= size_t(size)) {
            snprintf(msg, NRLXML_MSG_SIZE, "Error: Norlun Cfg param (%.100s) in (%.300s) is longer than %d characters", name,
                     path, size - 1);
            rc = 1;
        }
        return rc;
    });
    memcpy(buf, whole, size_t(size) - 1);
    buf[size - 1] = 0;
    if (st != 0)
        buf[0] = 0;
    free(whole);
    return st;
}

const char *_ZOL_NRL_GetSyntaxDescription(int syntax)
{
    if (syntax < kFirstSyntax || syntax > kLastSyntax)
        return " Unknown Transfer Syntax";
    return kSyntaxDescriptions[syntax - kFirstSyntax];
}

int _ZOL_NRL_GetSyntaxClass(int syntax)
{
    switch (syntax) {
    case 106: // JPEG baseline
    case 107: // JPEG extended
    case 125: // JPEG 2000
        return ZOL_NRL_SYNTAX_LOSSY;
    case 123: // JPEG lossless, first-order prediction
    case 124: // JPEG 2000 lossless
        return ZOL_NRL_SYNTAX_LOSSLESS;
    }
    if (syntax <= 103 || syntax > kLastSyntax)
        return ZOL_NRL_SYNTAX_NATIVE;
    return ZOL_NRL_SYNTAX_UNSUPPORTED;
}

} // extern "C"
