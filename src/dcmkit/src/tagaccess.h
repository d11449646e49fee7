// What the file object's value readers and writers address: a public tag or
// a private element (creator code, group, element byte) in a holder, with the
// toolkit calls of either kind. Shared by the public and the private methods.
#pragma once

#include "fileobj.h"
#include "dicomtk/dicomtk.h"

// A private element: the texts the user gave and their numbers.
struct PrivateAddr {
    const char *code, *group, *element;
    unsigned short g;
    unsigned char e;
};

struct Target {
    const char *text; // tag text of a public tag
    unsigned long tag;
    int holder;
    const PrivateAddr *priv; // null for a public tag
};

// A failure text in its public and its private wording.
struct FailText {
    const char *pub, *priv;
};

void say5(int act, const char *text, const char *a, const char *b, const char *c, const char *d);
void say6(int act, const char *text, const char *a, const char *b, const char *c, const char *d, const char *e);

// Raises the failure: the tag text (or code, group and element texts), then `a` and `b` when given.
void failAt(const Target &t, const FailText &text, const char *a, const char *b = nullptr);

// The toolkit's calls for a target.
namespace tk {
int count(const Target &t, int *count);
int info(const Target &t, int *vr, int *count);
int length(const Target &t, int index, unsigned long *length);
int text(const Target &t, bool next, int size, char *buf);
int number(const Target &t, bool next, int *v);
int number(const Target &t, bool next, unsigned int *v);
int number(const Target &t, bool next, long *v);
int number(const Target &t, bool next, unsigned long *v);
int number(const Target &t, bool next, float *v);
int number(const Target &t, bool next, double *v);
int buffer(const Target &t, int size, void *buf, int *length);
int function(const Target &t, void *user, DtkValueReceiver receiver);
int append(const Target &t, const char *v);
int append(const Target &t, int v);
int append(const Target &t, unsigned int v);
int append(const Target &t, long v);
int append(const Target &t, unsigned long v);
int append(const Target &t, float v);
int append(const Target &t, double v);
int supply(const Target &t, void *user, DtkValueSupplier supplier);
} // namespace tk

// The value count; 4017 and 4071 give 0.
unsigned long countOf(const Target &t);
int vrOf(const Target &t);
unsigned long lengthOf(const Target &t, int index, const FailText &failure);
// GETVALUELENGTH's rules: value k, or (k 0) the sum of the values' lengths.
ZOL_VPTR valueLengthOf(const Target &t, int k);
// The readers by VR code (strings 0-14, numbers 15-21, UN 22, binary 23, 24,
// 26, item identifiers 27); null for another code.
ZOL_VPTR readOfVr(const Target &t, int vr, unsigned long n);
// The writers by VR code (0-21, 23, 24, 26); the caller refuses the others.
void writeOfVr(const Target &t, int vr, const char *vrName, ZOL_VPTR value);
// After a top-level write: the group's length attribute.
void addGroupLength(int holder, const char *groupText, int item);

extern "C" {
/* Private tag values; every failure raises. `item` 0 is the top-level data set. */
ZOL_VPTR _ZOL_NRL_GetPrivateValue(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                  int item);
ZOL_VPTR _ZOL_NRL_QueryPrivateValue(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                    int item);
ZOL_VPTR _ZOL_NRL_GetPrivateValueCount(NorlunInstance *inst, const char *code, const char *group,
                                       const char *element, int item);
ZOL_VPTR _ZOL_NRL_GetPrivateValueLength(NorlunInstance *inst, const char *code, const char *group,
                                        const char *element, int item, int valueIndex);
ZOL_VPTR _ZOL_NRL_GetPrivateVR(NorlunInstance *inst, const char *code, const char *group, const char *element,
                               int item);
void _ZOL_NRL_SetPrivateValue(NorlunInstance *inst, const char *code, const char *group, const char *element,
                              const char *vrName, ZOL_VPTR value, int item, int clear, int remove, int blockRemove);
ZOL_VPTR _ZOL_NRL_AddPrivateSequence(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                     int parent);
ZOL_VPTR _ZOL_NRL_AddPrivateGroup(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                  int parent);
ZOL_VPTR ZOL_ffNORLUNGetPrivateValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNQueryPrivateValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetPrivateVR(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetPrivateValueLength(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetPrivateValueCount(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNSetPrivateValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNAddPrivateSequence(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNAddPrivateGroup(int argc, ZOL_VPTR argv[], char *argk);
/* Tag copying and listing. */
void ZOL_ffNORLUNCopyTags(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNEnumerateTags(int argc, ZOL_VPTR argv[], char *argk);
}
