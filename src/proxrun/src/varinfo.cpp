// Variable-information trees. Every request walks the interpreter's live
// variables, merges them into the saved tree of that kind and sends the tree
// with change flags: unchanged nodes cost their name and one byte, unchanged
// lists one byte. Everything runs on the interpreter's thread.
#include "varinfo.h"

#include <stdio.h>
#include <string.h>

#include <zol/zol.h>

namespace proxrun {

namespace varinfo_testing {
// Countdown read by alloc_fails: with N above 0, the Nth allocation made through it from now on
// fails once and the counter then rests at 0. At 0 or below nothing is made to fail.
int fail_alloc_after = 0;
}

namespace {

// Node change flags.
constexpr uint8_t kChgSelf = 1, kChgChild = 2, kChgRedo = 4, kChgResend = 8;
// Node attributes.
constexpr uint8_t kAttrParam = 1, kAttrReadOnly = 2, kAttrCommon = 4, kAttrEditable = 8, kAttrIndexable = 0x10;
// Frame change flags.
constexpr uint8_t kFrRoutine = 1, kFrLocation = 2, kFrVars = 4, kFrFile = 8, kFrLine = 0x10;

// Stand in for a stack level in the nodes of the two global lists. They are negative so that they
// cannot meet a frame's level, which starts at 1 for the main frame.
constexpr int kLevelSysv = -1, kLevelHeap = -2;
constexpr int kMaxIdx = ZOL_MAX_ARRAY_DIM;
constexpr int kTextSize = 80;      // value texts: at most 79 characters
constexpr int kMaxDepth = 2;       // pointers are followed through three levels
constexpr int kMaxNest = 64;       // nodes below a variable: as deep as a client reads them
constexpr int kFileSize = 1025;

// One variable, structure field or heap variable as the client last saw it. A node owns its child
// list, dispidx and dispval; name, common and cls are the interpreter's own pointers and are not
// freed here. Siblings hang on next, and fields keep the order of the structure definition,
// because later code pairs them by position.
struct VarInfoRec {
    VarInfoRec* next;
    VarInfoRec* child;
    int64_t* dispidx;  // kMaxIdx entries; null = element 0 everywhere
    int level;
    // chg describes the difference found by the last walk and decides what VarInfoSend writes.
    // Between walks the set commands add kChgResend, which the next VarInfoUpdate turns into
    // kChgSelf.
    uint8_t chg, type, dims, attr;
    int nchild;
    ZOL_IDENT* name;    // null for heap nodes
    ZOL_IDENT* common;  // common block, or null
    ZOL_HVID hvid;      // heap nodes
    uint8_t heap;       // named by its heap identifier
    uint16_t serial;    // tells a reused record from the one a handle named
    ZOL_CLASS* cls;     // heap nodes holding an object
    char value[kTextSize];
    char* dispval;      // kTextSize bytes; present when dims != 0 and type != 8
};

// A saved variable list with its place. The system and heap lists use only head, level and count;
// the rest is for stack frames. Records are moved with memcpy and cleared with memset, so this
// must stay a plain struct without constructors or owning members.
struct FrameInfoRec {
    VarInfoRec* head;
    int level;
    uint8_t chg;
    uint8_t skip;  // the entry that stands for the frames left out
    ZOL_IDENT* routine;
    char file[kFileSize];
    int line;
    // Number of nodes in head, except in the skip entry, where it is the number shown in the
    // "skipping" text.
    int count;
};

// What is remembered between requests. In frames the highest entry in use is the innermost frame
// and entry 0 the outermost. When frames are left out, entry 0 is the main frame, entry 1 the skip
// entry, and entries from 2 on hold the innermost frames at consecutive levels.
struct VarInfoState {
    // Buffer that receives captured interpreter text; while it is null, the capture callback drops
    // what it is given.
    char* target = nullptr;
    ZOL_LINK_NODE_POOL nodes = nullptr, indices = nullptr, texts = nullptr;
    uint8_t sysv_changed = 0;
    FrameInfoRec sysv{};
    uint8_t heap_changed = 0;
    FrameInfoRec heap{};
    uint8_t stack_changed = 0;
    int nframes = 0, capacity = 0;
    FrameInfoRec* frames = nullptr;
    // Counts node allocations and wraps after 65536; see handle_of.
    uint16_t serial = 0;
};

VarInfoState& VI() {
    static VarInfoState s;
    return s;
}

// Cursor of one merge of live variables into owner's saved list. last is the last node kept or
// inserted (null while still at the head), next the first saved node not yet matched. Between them
// the list stays linked, so it can be freed whole after an error.
struct VarInfoEditListState {
    FrameInfoRec* owner;
    VarInfoRec* last;
    VarInfoRec* next;
    int changed;
    int error;
    ZOL_OPS_ERRSTATE* err;
    int count;
};

// ---- pools ----

bool alloc_fails() {
    // With the counter at 3, two calls return false and the third returns true, leaving 0, after
    // which allocations go through again.
    int& n = varinfo_testing::fail_alloc_after;
    if (n <= 0) return false;
    if (--n > 0) return false;
    return true;
}

// The record is zeroed before use, so that free_one can release a half-built node: pointers not
// yet set are null and skipped.
VarInfoRec* node_alloc() {
    if (alloc_fails()) return nullptr;
    auto* n = static_cast<VarInfoRec*>(ZOL_LinkNodeAlloc(&VI().nodes, 128, sizeof(VarInfoRec),
                                                         "server side OPS variable information record", 7, nullptr));
    if (n) {
        memset(n, 0, sizeof *n);
        n->serial = ++VI().serial;
    }
    return n;
}
char* text_alloc() {
    if (alloc_fails()) return nullptr;
    auto* t = static_cast<char*>(
        ZOL_LinkNodeAlloc(&VI().texts, 128, kTextSize, "server side OPS display index value record", 7, nullptr));
    if (t) t[0] = '\0';
    return t;
}
// The entries come back uninitialised; VarInfoSetDisplayIndex fills the whole array before
// anything reads it.
int64_t* index_alloc() {
    if (alloc_fails()) return nullptr;
    return static_cast<int64_t*>(ZOL_LinkNodeAlloc(&VI().indices, 16, kMaxIdx * sizeof(int64_t),
                                                   "server side OPS array dim information record", 7, nullptr));
}

// Frees this node and the siblings after it, with what they own. Siblings are taken in a loop and
// only children recurse, so the recursion is as deep as the nesting, not as long as the list.
void VarInfoFree(VarInfoRec* list) {
    while (list) {
        VarInfoRec* next = list->next;
        VarInfoFree(list->child);
        if (list->dispidx) ZOL_LinkNodeFree(&VI().indices, list->dispidx, kMaxIdx * sizeof(int64_t));
        if (list->dispval) ZOL_LinkNodeFree(&VI().texts, list->dispval, kTextSize);
        ZOL_LinkNodeFree(&VI().nodes, list, sizeof(VarInfoRec));
        list = next;
    }
}

// The node must already be unlinked from its list. Its next is cut first, or VarInfoFree would
// take the siblings after it too.
void free_one(VarInfoRec* n) {
    n->next = nullptr;
    VarInfoFree(n);
}

// The handle is the record's address with the serial mixed into the top 16 bits: address
// 0x7f0000001000 with serial 3 gives 0x00037f0000001000. When the pool hands out the same address
// again, the new serial makes an older handle miss, until the serial has gone once round.
uint64_t handle_of(const VarInfoRec* n) {
    return uint64_t(reinterpret_cast<uintptr_t>(n)) ^ (uint64_t(n->serial) << 48);
}

// ---- variables and data ----

bool ident_eq(const ZOL_IDENT* a, const ZOL_IDENT* b) {
    // Two null identifiers are equal, which is how "no common block" compares with itself; one
    // null and one set are different.
    if (a == b) return true;
    if (!a || !b || !a->name || !b->name) return false;
    return a->len == b->len && memcmp(a->name, b->name, size_t(a->len)) == 0;
}

// The sign gives the list order used by the merge in VarInfoEditList. A missing name sorts as the
// empty text, before the others.
int ident_cmp(const ZOL_IDENT* a, const ZOL_IDENT* b) {
    const char* x = a && a->name ? a->name : "";
    const char* y = b && b->name ? b->name : "";
    return strcmp(x, y);
}

// Also used on structures, whose array pointer is value.s.arr: this reads value.arr, so both must
// lie at the same place in the union.
ZOL_ARRAY* arr_of(ZOL_VPTR v) { return (v->flags & ZOL_V_ARR) ? v->value.arr : nullptr; }
bool is_struct(ZOL_VPTR v) { return (v->flags & ZOL_V_STRUCT) != 0 && v->type == ZOL_TYP_STRUCT; }
char* data_addr(ZOL_VPTR v) {
    ZOL_ARRAY* a = arr_of(v);
    return a ? reinterpret_cast<char*>(a->data) : reinterpret_cast<char*>(&v->value);
}
ZOL_SREF sdef_of(ZOL_VPTR v) { return is_struct(v) ? v->value.s.sdef : nullptr; }
// Only single pointers and object references are followed; an array of them shows no children.
bool is_ptr_scalar(ZOL_VPTR v) { return (v->type == ZOL_TYP_PTR || v->type == ZOL_TYP_OBJREF) && !arr_of(v); }

// A structure field seen as a variable of its own: the data stays in the
// structure.
struct FieldVar {
    ZOL_VARIABLE v;
    ZOL_ARRAY a;
};

// Describes a field as a variable without copying its data. A plain scalar gets just its type, so
// callers must pass the data address alongside, as data_addr would point into the descriptor. A
// structure field is described as an array even without dimensions, with one element. The
// descriptor points into itself, so a copied FieldVar needs its array pointer set again.
void make_field_var(const ZOL_TAG_DEF& t, char* addr, FieldVar* f) {
    memset(f, 0, sizeof *f);
    f->v.type = t.type;
    const bool st = t.type == ZOL_TYP_STRUCT;
    if (!st && t.n_dim == 0) return;
    f->a.n_dim = UCHAR(t.n_dim > 0 ? t.n_dim : 1);
    // Unused dimensions are 1. A field with dimensions 2 and 3 and 4-byte elements gets n_elts 6
    // from its definition and arr_len 24.
    for (int i = 0; i < ZOL_MAX_ARRAY_DIM; ++i) f->a.dim[i] = (i < t.n_dim) ? t.dim[i] : 1;
    f->a.n_elts = t.n_elts > 0 ? t.n_elts : 1;
    f->a.elt_len = st && t.sdef ? t.sdef->length : t.elt_len;
    f->a.arr_len = f->a.n_elts * f->a.elt_len;
    f->a.data = reinterpret_cast<UCHAR*>(addr);
    f->v.flags = ZOL_V_ARR | (st ? ZOL_V_STRUCT : 0);
    if (st) {
        f->v.value.s.arr = &f->a;
        f->v.value.s.sdef = t.sdef;
    } else {
        f->v.value.arr = &f->a;
    }
}

// Output callback during a tree walk. A piece overwrites the one before it, so the last one stays;
// an empty piece leaves the empty text. Longer pieces are cut to 79 characters plus the
// terminator.
void help_item_tout_divert_output(int, char* text, int len) {
    char* t = VI().target;
    if (!t) return;
    if (len <= 0 || !text) {
        t[0] = '\0';
        return;
    }
    const int n = len < kTextSize - 1 ? len : kTextSize - 1;
    memcpy(t, text, size_t(n));
    t[n] = '\0';
}

// The last piece the interpreter prints for the variable (or for one datum of
// the type when no variable is given), at most 79 characters. An array is
// described as a whole (its dimensions), not by the element at the address.
void generate_value_str(ZOL_VPTR var, int type, char* data, char* target) {
    // Needs a live CaptureOutput, since without the pushed callback nothing would reach target,
    // and target must hold kTextSize bytes.
    VI().target = target;
    target[0] = '\0';
    ZOL_VARIABLE tmp;
    // Without a variable, a zeroed one that carries only the type describes the single datum at
    // data.
    if (!var) {
        memset(&tmp, 0, sizeof tmp);
        tmp.type = UCHAR(type);
        var = &tmp;
    }
    ZOL_HelpItem(0, 0, var, arr_of(var) ? nullptr : data, 0);
    // The target is reset only after this call, so that text it still delivers is captured.
    ZOL_Tout(2, nullptr, 0);
    VI().target = nullptr;
}

bool editable(int type) { return ZOL_TypeIDEUserEditFunc(type) != 0; }

// The index must have as many dimensions as the array and lie inside it in each of them. A saved
// index can stop fitting when the program redimensions the array between two requests.
bool index_fits(ZOL_VPTR v, int dims, const int64_t* idx) {
    ZOL_ARRAY* a = arr_of(v);
    if (!a || !idx || a->n_dim != dims) return false;
    for (int k = 0; k < dims; ++k)
        if (idx[k] < 0 || idx[k] >= a->dim[k]) return false;
    return true;
}

// Address of the element at idx, with the first dimension varying fastest. For dimensions 4 by 3,
// 2-byte elements and index (1,2): 1*2, then the stride becomes 8 and 2*8 is added, giving offset
// 18. An index that does not fit leaves data at the first element.
char* VarInfoAdjustDataForDisplayIndex(ZOL_VPTR v, char* data, int dims, const int64_t* idx) {
    if (!index_fits(v, dims, idx)) return data;
    ZOL_ARRAY* a = arr_of(v);
    ZOL_MEMINT off = 0, stride = a->elt_len;
    for (int k = 0; k < dims; ++k) {
        off += ZOL_MEMINT(idx[k]) * stride;
        stride *= a->dim[k];
    }
    return data + off;
}

// ---- building and refreshing nodes ----

VarInfoRec* VarInfoNew(int level, ZOL_VPTR var, ZOL_HEAPVPTR hv, char* data, uint8_t attr_in, ZOL_IDENT* name,
                       ZOL_IDENT* common, ZOL_OPS_ERRSTATE* err, int depth, int nest = 0);

// depth: pointers followed to reach the node; nest: nodes above it (a
// structure nested deeper than a client reads shows no fields there).
bool VarInfoNewChildren(VarInfoRec* node, ZOL_VPTR var, char* data, uint8_t ro, ZOL_OPS_ERRSTATE* err, int depth,
                        int nest) {
    // Builds the child list: one node for the heap variable a pointer leads to, or one per
    // structure field. False means out of memory, with err set and no children left on the node;
    // having nothing to show is success.
    node->nchild = 0;
    node->child = nullptr;
    // Depth grows only when a pointer is followed, so this also ends chains that lead back to
    // themselves. Nodes at depth 0, 1 and 2 get their target as a child, one at depth 3 does not.
    if (depth > kMaxDepth || nest >= kMaxNest) return true;
    if (is_ptr_scalar(var)) {
        ZOL_HVID id;
        // Copied out rather than read through a cast pointer, since a field's address need not be
        // aligned for the identifier's type.
        memcpy(&id, data, sizeof id);
        // A null pointer (identifier 0) and one whose heap variable no longer exists are treated
        // alike: no child, no error.
        ZOL_HEAPVPTR hv = id ? ZOL_HeapVarHashFind(id) : nullptr;
        if (!hv) return true;
        VarInfoRec* c = VarInfoNew(node->level, nullptr, hv, data_addr(&hv->var), ro, nullptr, nullptr, err, depth + 1, nest + 1);
        if (!c) return false;
        node->child = c;
        node->nchild = 1;
        return true;
    }
    ZOL_SREF sd = sdef_of(var);
    if (!sd) return true;
    // link is the place where the next node is hooked in, which keeps the fields in definition
    // order. VarInfoUpdate and find_datum depend on that order.
    VarInfoRec** link = &node->child;
    for (int i = 0; i < sd->ntags; ++i) {
        const ZOL_TAG_DEF& t = sd->tags[i];
        FieldVar fv;
        make_field_var(t, data + t.offset, &fv);
        // A field keeps the depth of its structure, as no pointer was followed, but counts one
        // more level of nesting.
        VarInfoRec* c = VarInfoNew(node->level, &fv.v, nullptr, data + t.offset, ro, t.id, nullptr, err, depth, nest + 1);
        if (!c) {
            VarInfoFree(node->child);
            node->child = nullptr;
            return false;
        }
        *link = c;
        link = &c->next;
    }
    // Set only once the list is complete, so the count never promises more children than there
    // are.
    node->nchild = sd->ntags;
    return true;
}

// Keeps the caller's parameter and read-only bits and works out the other three afresh: the mask
// 0x1c is common, editable and indexable (4 + 8 + 0x10).
uint8_t attributes(ZOL_VPTR v, uint8_t attr_in, bool has_common, bool refreshed) {
    uint8_t a = attr_in & uint8_t(~0x1c);
    if (has_common) a |= kAttrCommon;
    if (editable(v->type) && !(a & kAttrReadOnly)) a |= kAttrEditable;
    if (ZOL_ARRAY* arr = arr_of(v)) {
        // Outside structures, an array of one element gets the bit only on a refresh. Its
        // attributes therefore differ from the first listing at the next walk, and the node is
        // sent again.
        if (arr->n_elts > 1 || (refreshed && arr->n_elts == 1 && !is_struct(v))) a |= kAttrIndexable;
    }
    return a;
}

VarInfoRec* VarInfoNew(int level, ZOL_VPTR var, ZOL_HEAPVPTR hv, char* data, uint8_t attr_in, ZOL_IDENT* name,
                       ZOL_IDENT* common, ZOL_OPS_ERRSTATE* err, int depth, int nest) {
    // With a heap variable given, var may be null and is taken from it. Such a node has no name
    // and is known by its identifier and class.
    if (hv) var = &hv->var;
    VarInfoRec* n = node_alloc();
    if (!n) {
        ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_CNTGETMEM, err);
        return nullptr;
    }
    // A new node is unknown to the client, so its own part must be sent in full.
    n->chg = kChgSelf;
    n->level = level;
    n->type = var->type;
    ZOL_ARRAY* a = arr_of(var);
    n->dims = a ? a->n_dim : 0;
    n->attr = attributes(var, attr_in, !hv && common, false);
    if (hv) {
        n->heap = 1;
        n->hvid = hv->hash_id;
        n->cls = ZOL_ObjClassOf(hv);
    } else {
        n->name = name;
        n->common = common;
    }
    generate_value_str(var, var->type, data, n->value);
    if (n->dims && n->type != ZOL_TYP_STRUCT) {
        // value describes an array as a whole, dispval the element at the display index, which for
        // a new node is the first one. Arrays of structures have none.
        n->dispval = text_alloc();
        if (!n->dispval) {
            free_one(n);
            ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_CNTGETMEM, err);
            return nullptr;
        }
        generate_value_str(nullptr, n->type, data, n->dispval);
    }
    if (n->type == ZOL_TYP_STRUCT || is_ptr_scalar(var)) {
        // Read-only passes down to the children, being a property of the storage they share or
        // reach; the parameter bit stays with the variable itself.
        if (!VarInfoNewChildren(n, var, data, attr_in & kAttrReadOnly, err, depth, nest)) {
            // err was already set where the allocation failed, deeper in the recursion.
            free_one(n);
            return nullptr;
        }
        if (n->nchild) n->chg = kChgSelf | kChgChild | kChgRedo;
    }
    return n;
}

// Heap variable a scalar pointer or object reference leads to, or null.
ZOL_HEAPVPTR pointee(ZOL_VPTR var, const char* data) {
    // Null also for a null pointer or a heap variable that is gone. VarInfoUpdate then expects no
    // child, as VarInfoNewChildren would build none.
    if (!is_ptr_scalar(var)) return nullptr;
    ZOL_HVID id;
    memcpy(&id, data, sizeof id);
    return id ? ZOL_HeapVarHashFind(id) : nullptr;
}

bool VarInfoUpdate(VarInfoRec* n, ZOL_VPTR var, ZOL_HEAPVPTR hv, char* data, uint8_t attr_in, ZOL_IDENT* name,
                   ZOL_IDENT* common, ZOL_OPS_ERRSTATE* err, int depth, int nest = 0) {
    // Compares the properties a client sees with the live variable, stores the new ones and
    // collects the change flags, which reach n->chg at the end. False means out of memory; the
    // node may then be half updated, and the callers throw away the whole tree instead of sending
    // it.
    if (hv) var = &hv->var;
    // A set command touched this node, so its own part goes out even if the comparison finds no
    // difference.
    uint8_t chg = (n->chg & kChgResend) ? kChgSelf : 0;
    ZOL_ARRAY* a = arr_of(var);
    const uint8_t dims = a ? a->n_dim : 0;
    // A display index that no longer fits falls back to the first element: index 7 is dropped once
    // the array has shrunk to 5 elements. This must come before the index is applied to data
    // below.
    if (dims != n->dims || (n->dispidx && !index_fits(var, n->dims, n->dispidx))) {
        if (n->dispidx) ZOL_LinkNodeFree(&VI().indices, n->dispidx, kMaxIdx * sizeof(int64_t));
        n->dispidx = nullptr;
        n->dims = dims;
        chg |= kChgSelf;
    }
    if (var->type != n->type) {
        n->type = var->type;
        chg |= kChgSelf;
    }
    const uint8_t attr = attributes(var, attr_in, !hv && common, true);
    if (attr != n->attr) {
        n->attr = attr;
        chg |= kChgSelf;
    }
    if (hv) {
        ZOL_CLASS* cls = ZOL_ObjClassOf(hv);
        // Another heap variable now stands at this node, so the client must replace what it shows
        // below it as well as the node itself.
        if (hv->hash_id != n->hvid || cls != n->cls || !n->heap) {
            n->heap = 1;
            n->hvid = hv->hash_id;
            n->cls = cls;
            chg |= kChgSelf | kChgChild | kChgRedo;
        }
    } else {
        if (!ident_eq(common, n->common)) {
            n->common = common;
            chg |= kChgSelf;
        }
        // A different name at the same position, as after a change of the structure's definition,
        // is a different variable: its children are redone as well.
        if (!ident_eq(name, n->name) || n->heap) {
            n->name = name;
            n->heap = 0;
            chg |= kChgSelf | kChgChild | kChgRedo;
        }
    }
    // From here on data is the displayed element. The element text and the children are both read
    // from it.
    if (n->dispidx) data = VarInfoAdjustDataForDisplayIndex(var, data, n->dims, n->dispidx);

    char text[kTextSize];
    generate_value_str(var, var->type, data, text);
    if (strcmp(text, n->value) != 0) {
        memcpy(n->value, text, sizeof text);
        chg |= kChgSelf;
    }
    // Keeps dispval present exactly while the node is an array of something other than structures.
    // One just allocated counts as changed even if its text is empty.
    if (n->dims && n->type != ZOL_TYP_STRUCT) {
        generate_value_str(nullptr, n->type, data, text);
        bool fresh = false;
        if (!n->dispval) {
            n->dispval = text_alloc();
            if (!n->dispval) {
                ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_CNTGETMEM, err);
                return false;
            }
            fresh = true;
        }
        if (fresh || strcmp(text, n->dispval) != 0) {
            memcpy(n->dispval, text, sizeof text);
            chg |= kChgSelf;
        }
    } else if (n->dispval) {
        // The variable has become a scalar or a structure, so the element text goes and the client
        // is told.
        ZOL_LinkNodeFree(&VI().texts, n->dispval, kTextSize);
        n->dispval = nullptr;
        chg |= kChgSelf;
    }

    // Children as a new node would have them; nothing below the depth limit.
    const uint8_t ro = attr_in & kAttrReadOnly;
    ZOL_SREF sd = sdef_of(var);
    ZOL_HEAPVPTR target = nullptr;
    int live = 0;
    if (depth <= kMaxDepth && nest < kMaxNest) {
        if (sd && !(a && a->n_elts > 1)) {
            live = sd->ntags;
        } else if ((target = pointee(var, data))) {
            live = 1;
        }
    }
    // A different number of children cannot be paired by position, so the list is built anew. The
    // new nodes have new handles, and those the client held for the old ones stop working.
    if (live != n->nchild) {
        VarInfoFree(n->child);
        n->child = nullptr;
        n->nchild = 0;
        chg |= kChgChild | kChgRedo;
        if (live && !VarInfoNewChildren(n, var, data, ro, err, depth, nest)) {
            n->chg = chg;
            return false;
        }
    } else if (target) {
        // The child record is reused even when the pointer now leads elsewhere; the update notices
        // the new identifier and flags the child itself.
        if (!VarInfoUpdate(n->child, nullptr, target, data_addr(&target->var), ro, nullptr, nullptr, err, depth + 1,
                           nest + 1))
            return false;
        if (n->child->chg) chg |= kChgChild;
    } else if (live) {
        VarInfoRec* c = n->child;
        // The counts are equal here, so field i belongs to the i-th child. A field whose name
        // differs flags itself through the name check.
        for (int i = 0; i < sd->ntags && c; ++i, c = c->next) {
            const ZOL_TAG_DEF& t = sd->tags[i];
            FieldVar fv;
            make_field_var(t, data + t.offset, &fv);
            if (!VarInfoUpdate(c, &fv.v, nullptr, data + t.offset, ro, t.id, nullptr, err, depth, nest + 1)) return false;
            if (c->chg) chg |= kChgChild;
        }
    }
    // Overwrites the old flags, which also drops kChgResend.
    n->chg = chg;
    return true;
}

// ---- merging live variables into a saved list ----

void VarInfoEditListInit(VarInfoEditListState* st, FrameInfoRec* owner, ZOL_OPS_ERRSTATE* err) {
    // Starts before the first saved node. After this come the live variables in list order through
    // VarInfoEditList, and VarInfoEditListFinish only if no error was noted.
    st->owner = owner;
    st->last = nullptr;
    st->next = owner->head;
    st->changed = 0;
    st->error = 0;
    st->err = err;
    st->count = 0;
}

void VarInfoEditList(VarInfoEditListState* st, ZOL_VPTR var, ZOL_HEAPVPTR hv, char* data, uint8_t attr_in,
                     ZOL_IDENT* name, ZOL_IDENT* common) {
    // One step of the merge. With A, C, D saved and A, B, D live: A is refreshed, B sorts before C
    // and is inserted there, then D makes C drop out and matches the saved D. Of the caller's
    // attributes only the parameter bit is used; read-only comes from the variable's own flag.
    uint8_t attr = attr_in & kAttrParam;
    ZOL_VPTR v = hv ? &hv->var : var;
    if (v->flags & ZOL_V_CONST) attr |= kAttrReadOnly;
    if (!hv && common) attr |= kAttrCommon;
    for (;;) {
        VarInfoRec* s = st->next;
        int cmp;
        // Past the end of the saved list what still comes is new and is appended.
        if (!s) cmp = -1;
        else if (hv) cmp = hv->hash_id < s->hvid ? -1 : (hv->hash_id > s->hvid ? 1 : 0);
        else cmp = ident_cmp(name, s->name);
        if (cmp == 0) {
            // The same variable as last time: the node is kept, and with it its handle and display
            // index.
            if (!VarInfoUpdate(s, var, hv, data, attr, name, common, st->err, 0)) st->error = 1;
            if (s->chg) st->changed = 1;
            st->last = s;
            st->next = s->next;
            ++st->count;
            return;
        }
        if (cmp < 0) {
            st->changed = 1;
            VarInfoRec* n = VarInfoNew(st->owner->level, var, hv, data, attr, name, common, st->err, 0);
            if (!n) {
                st->error = 1;
                return;
            }
            // next is not advanced: the saved node s has yet to be compared with the live
            // variables that follow.
            n->next = s;
            if (st->last) st->last->next = n;
            else st->owner->head = n;
            st->last = n;
            ++st->count;
            return;
        }
        // The saved node sorts before the live variable, so its variable no longer exists. It is
        // unlinked before being freed, and the loop compares the same live variable with the next
        // saved node.
        st->changed = 1;
        if (st->last) st->last->next = s->next;
        else st->owner->head = s->next;
        st->next = s->next;
        free_one(s);
    }
}

void VarInfoEditListFinish(VarInfoEditListState* st) {
    // Saved nodes not reached by the walk have no live variable any more. After an error this must
    // not run, since the nodes not reached would be taken for vanished ones.
    if (st->next) {
        st->changed = 1;
        VarInfoFree(st->next);
        st->next = nullptr;
    }
    // The tail may just have been freed, so the last kept node must stop pointing at it.
    if (st->last) st->last->next = nullptr;
    else st->owner->head = nullptr;
}

int getsysv_traverse_cb(ZOL_IDENT* name, ZOL_VPTR var, void* data_addr_in, void* data) {
    auto* st = static_cast<VarInfoEditListState*>(data);
    if (var) VarInfoEditList(st, var, nullptr, static_cast<char*>(data_addr_in), 0, name, nullptr);
    // 0 tells the traversal that building the tree has failed.
    return st->error ? 0 : 1;
}

int getheap_traverse_cb(ZOL_HEAPVPTR hv, void* data) {
    auto* st = static_cast<VarInfoEditListState*>(data);
    if (hv) VarInfoEditList(st, nullptr, hv, data_addr(&hv->var), 0, nullptr, nullptr);
    return st->error ? 0 : 1;
}

// Pushes the capture of interpreter output for the life of a tree walk.
struct CaptureOutput {
    // As a scope object it pops the callback on early returns too, as when a frame fails to fill.
    CaptureOutput() { ZOL_ToutPush(help_item_tout_divert_output); }
    ~CaptureOutput() {
        ZOL_ToutPop();
        VI().target = nullptr;
    }
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;
};

// ---- sending ----

bool put_u64(uint64_t v, ZOL_OPS_ERRSTATE* err) { return ZOL_OPSCoreWrite(kFdRsp, &v, 8, err) != 0; }

bool send_name(const VarInfoRec* n, ZOL_OPS_ERRSTATE* err) {
    // Heap variables have no name of their own and are shown by identifier, with the class if they
    // hold an object. A long class name is cut to fit the buffer.
    if (n->heap) {
        char buf[257];
        if (n->cls)
            snprintf(buf, sizeof buf, "<ObjHeapVar%u(%s)>", unsigned(n->hvid), ZOL_ObjClassName(n->cls));
        else
            snprintf(buf, sizeof buf, "<PtrHeapVar%u>", unsigned(n->hvid));
        return put_cstr(buf, err);
    }
    if (!n->name || !n->name->name) return put_str("", 0, err);
    return put_str(n->name->name, n->name->len, err);
}

bool VarInfoSend(const VarInfoRec* list, ZOL_OPS_ERRSTATE* err) {
    // The order of the writes is the wire format. The client learns from the flag byte which parts
    // follow, so a condition here cannot change without the reading side. An unchanged node is its
    // name and a 0 byte.
    for (const VarInfoRec* n = list; n; n = n->next) {
        if (!send_name(n, err) || !put_u8(n->chg, err)) return false;
        if (n->chg & kChgSelf) {
            // The low bits are the dimensions, 0x80 says that a display index follows. 0x82 is a
            // two-dimensional array followed by two 8-byte indices.
            if (!put_u8(uint8_t(n->dims | (n->dispidx ? 0x80 : 0)), err)) return false;
            if (n->dispidx)
                for (int k = 0; k < n->dims; ++k)
                    if (!put_u64(uint64_t(n->dispidx[k]), err)) return false;
            if (!put_u64(handle_of(n), err) || !put_u8(n->type, err) || !put_u8(n->attr, err)) return false;
            // The common block's name follows exactly when its attribute bit was sent, as an empty
            // text if there is no name.
            if ((n->attr & kAttrCommon) &&
                !(n->common && n->common->name ? put_str(n->common->name, n->common->len, err) : put_str("", 0, err)))
                return false;
            if (!put_cstr(n->value, err)) return false;
            if (n->dims && n->type != ZOL_TYP_STRUCT && !put_cstr(n->dispval ? n->dispval : "", err)) return false;
        }
        // Once one child has changed, the whole list is sent, and its unchanged members shrink to
        // name and flag byte. Without the flag not even the count goes out.
        if (n->chg & kChgChild) {
            if (!put_u32(uint32_t(n->nchild), err)) return false;
            if (!VarInfoSend(n->child, err)) return false;
        }
    }
    return true;
}

int count_nodes(const VarInfoRec* n) {
    int c = 0;
    for (; n; n = n->next) ++c;
    return c;
}

// ---- saved frames ----

void clear_frame(FrameInfoRec* f) { memset(f, 0, sizeof *f); }

// Drops the saved frames from entry from up to the innermost. The array itself stays allocated for
// the next request.
void FreeStackVarInfo(int from) {
    VarInfoState& s = VI();
    if (s.nframes <= from) return;
    s.stack_changed = 1;
    for (int i = from; i < s.nframes; ++i) {
        VarInfoFree(s.frames[i].head);
        clear_frame(&s.frames[i]);
    }
    s.nframes = from;
}

bool resizeGetstackFrames(int n) {
    VarInfoState& s = VI();
    // Doubles from the present capacity: 64 becomes 256 for 200 frames. With nothing allocated yet
    // it starts at the number asked for, at least 64. On failure the old array is left as it was.
    int cap = s.capacity ? s.capacity : n;
    if (cap < 64) cap = 64;
    while (cap < n) cap *= 2;
    if (alloc_fails()) return false;
    auto* f = static_cast<FrameInfoRec*>(ZOL_MemAllocQuiet(ZOL_MEMINT(cap) * ZOL_MEMINT(sizeof(FrameInfoRec))));
    if (!f) return false;
    memset(f, 0, size_t(cap) * sizeof(FrameInfoRec));
    if (s.frames) {
        // The bytewise copy hands the variable lists over to the new array, so the old one is
        // freed without freeing its lists.
        memcpy(f, s.frames, size_t(s.nframes) * sizeof(FrameInfoRec));
        ZOL_MemFreeQuiet(s.frames);
    }
    s.frames = f;
    s.capacity = cap;
    return true;
}

bool prepareSavedFrames(int n, int depth) {
    // Makes exactly n entries ready for fill_frame, with saved frames moved to where their level
    // will be looked for. On failure no saved frame is left.
    VarInfoState& s = VI();
    if (n > s.capacity) {
        s.stack_changed = 1;
        if (!resizeGetstackFrames(n)) {
            FreeStackVarInfo(0);
            return false;
        }
    }
    // Entries from 2 on hold consecutive levels: keep each saved frame at the
    // entry of its level so that it is compared with the same frame.
    if (s.nframes > 2 && n > 2) {
        // Level that entry 2 will hold. At depth 10 with n = 5, entries 4, 3 and 2 hold levels 10,
        // 9 and 8, and 10 - 5 + 3 is 8.
        const int new_level = depth - n + 3;
        const int saved_level = s.frames[2].level;
        if (saved_level > new_level) {
            // The window now begins k levels further out, as after returns from routines, so the
            // saved frames move k entries up. From depth 10 to 9 with n = 5, k is 1: level 10 in
            // entry 4 is freed, then levels 8 and 9 move to entries 3 and 4.
            const int k = saved_level - new_level;
            if (k > n - 2) {
                FreeStackVarInfo(2);
            } else {
                if (s.nframes + k > n) FreeStackVarInfo(n - k);
                // Source and destination overlap, so the highest entry moves first. The vacated
                // entries are then cleared without freeing, because their lists now belong to the
                // copies.
                for (int i = s.nframes - 1; i >= 2; --i) s.frames[i + k] = s.frames[i];
                for (int i = 2; i < 2 + k; ++i) clear_frame(&s.frames[i]);
                s.nframes += k;
            }
        } else if (new_level > saved_level) {
            // The stack has grown, so the saved frames move k entries down. From depth 10 to 11
            // with n = 5, level 8 leaves entry 2 and levels 9 and 10 move to entries 2 and 3.
            const int k = new_level - saved_level;
            if (k >= s.nframes - 2) {
                FreeStackVarInfo(2);
            } else {
                // These entries are about to be overwritten, so their lists must be freed first.
                // The copies left at the top are cleared afterwards without freeing, since the
                // lists have moved.
                for (int i = 2; i < 2 + k; ++i) VarInfoFree(s.frames[i].head);
                for (int i = 2; i + k < s.nframes; ++i) s.frames[i] = s.frames[i + k];
                for (int i = s.nframes - k; i < s.nframes; ++i) clear_frame(&s.frames[i]);
                s.nframes -= k;
            }
        }
        s.stack_changed = 1;
    }
    if (s.nframes > n) {
        s.stack_changed = 1;
        FreeStackVarInfo(n);
    }
    // A cleared entry has no routine, which makes fill_frame treat it as a new frame.
    for (int i = s.nframes; i < n; ++i) clear_frame(&s.frames[i]);
    s.nframes = n;
    return true;
}

void file_text(const ZOL_STRING* f, char* out) {
    out[0] = '\0';
    if (!f || f->slen <= 0 || !f->s) return;
    const size_t n = size_t(f->slen) < size_t(kFileSize - 1) ? size_t(f->slen) : size_t(kFileSize - 1);
    memcpy(out, f->s, n);
    out[n] = '\0';
}

bool fill_frame(FrameInfoRec* f, ZOL_FRAME* fr, int level, ZOL_OPS_ERRSTATE* err) {
    // Fills one entry from a live frame and sets its change flags. False means out of memory; the
    // entry's list may then be half merged, and the caller has to discard the saved stack.
    ZOL_STRING* file = nullptr;
    int line = 0;
    ZOL_DebugSourceFilePrint(fr, 0, 0, &file, &line);
    if (!(ZOL_GetInterpreterState() & 1)) line = 0;
    char ftext[kFileSize];
    file_text(file, ftext);
    ZOL_ROUTINE_INFO* ri = fr->routine;
    ZOL_IDENT* rtn = ri ? ri->name : nullptr;
    f->chg = 0;
    // The frame counts as the one saved here if the routine's name is the same, and its variables
    // are then merged. A frame without a routine name never matches and is sent in full on every
    // request.
    if (!f->skip && f->routine && ident_eq(rtn, f->routine)) {
        if (strcmp(ftext, f->file) != 0) f->chg |= kFrLocation | kFrFile;
        if (line != f->line) f->chg |= kFrLocation | kFrLine;
    } else {
        VarInfoFree(f->head);
        f->head = nullptr;
        f->count = 0;
        f->skip = 0;
        f->chg = kFrRoutine | kFrLocation | kFrVars | kFrFile | kFrLine;
        f->routine = rtn;
    }
    memcpy(f->file, ftext, sizeof ftext);
    f->line = line;
    // Must be set before the merge, because new nodes take their level from the owner.
    f->level = level;

    VarInfoEditListState st;
    VarInfoEditListInit(&st, f, err);
    const int nsym = ri && ri->symbols ? ri->n_symbols : 0;
    for (int i = 0; i < nsym; ++i) {
        ZOL_SYMBOL* sym = &ri->symbols[i];
        ZOL_VPTR v = ZOL_VarInfoVptrFromSymbol(sym, fr);
        // A symbol without a live variable is passed over, so a node saved for it drops out in the
        // merge.
        if (!v) continue;
        // Parameters are the symbols in the first n_params slots. Members of a common block are
        // excluded whatever their slot number.
        const uint8_t attr = (!sym->common && sym->slot < ri->n_params) ? kAttrParam : 0;
        VarInfoEditList(&st, v, nullptr, data_addr(v), attr, sym->name, sym->common);
        // Leaves without finishing the list, which only a caller that frees it may do.
        if (st.error) return false;
    }
    VarInfoEditListFinish(&st);
    f->count = st.count;
    if (st.changed) f->chg |= kFrVars;
    if (f->chg) VI().stack_changed = 1;
    return true;
}

bool updateFrameData(int skip, int n, int depth, ZOL_OPS_ERRSTATE* err) {
    VarInfoState& s = VI();
    CaptureOutput capture;
    ZOL_FRAME* fr = ZOL_DebugGetStack();
    int level = depth;
    // Walks outward from the innermost frame, filling entries downward from n - 1. With n below 3,
    // entry 2 is never reached, so no skip entry is made and only the innermost n frames are
    // listed.
    for (int e = n - 1; e >= 0 && fr; --e, --level) {
        if (!fill_frame(&s.frames[e], fr, level, err)) return false;
        if (skip > 0 && e == 2) {
            FrameInfoRec& k = s.frames[1];
            uint8_t fl = 0;
            if (!k.skip) {
                // A real frame (or a fresh entry) becomes the skip entry.
                fl = kFrRoutine;
                if (k.file[0]) fl |= kFrLocation;
                if (k.head || k.count) fl |= kFrVars;
                // clear_frame below only wipes the pointer, so the list has to be freed here.
                VarInfoFree(k.head);
            } else if (k.count != skip) {
                fl = kFrRoutine;
            }
            clear_frame(&k);
            k.skip = 1;
            k.level = 2;
            k.count = skip;
            // Together with the empty file name, this makes send_frame report a location with
            // neither file nor line.
            k.line = -1;
            k.chg = fl;
            if (fl) s.stack_changed = 1;
            ZOL_FRAME* main_frame = ZOL_DebugGetStackMain();
            if (!main_frame) return false;
            return fill_frame(&s.frames[0], main_frame, 1, err);
        }
        fr = fr->caller;
    }
    return true;
}

// Level and flags are always sent, the rest as flagged, in an order the client relies on.
bool send_frame(const FrameInfoRec& f, ZOL_OPS_ERRSTATE* err) {
    if (!put_u32(uint32_t(f.level), err) || !put_u8(f.chg, err)) return false;
    if (f.chg & kFrRoutine) {
        if (f.skip) {
            char buf[80];
            snprintf(buf, sizeof buf, "<... skipping %d frames ...>", f.count);
            if (!put_cstr(buf, err)) return false;
        } else if (f.routine && f.routine->name) {
            if (!put_str(f.routine->name, f.routine->len, err)) return false;
        } else if (!put_str("", 0, err)) {
            return false;
        }
    }
    if (f.chg & kFrLocation) {
        // Bit 1 announces a file name, bit 2 a line number; -1 stands for no line.
        const uint8_t loc = uint8_t((f.file[0] ? 1 : 0) | (f.line != -1 ? 2 : 0));
        if (!put_u8(loc, err)) return false;
        if ((loc & 1) && !put_cstr(f.file, err)) return false;
        if ((loc & 2) && !put_u32(uint32_t(f.line), err)) return false;
    }
    if (f.chg & kFrVars) {
        // In the skip entry count is not a number of variables, so 0 is sent and no list follows.
        if (!put_u32(f.skip ? 0 : uint32_t(f.count), err)) return false;
        if (!f.skip && !VarInfoSend(f.head, err)) return false;
    }
    return true;
}

// ---- finding the node a handle names and its live datum ----

struct Found {
    // The node a handle names, the node of the whole variable it lies in, and the list that holds
    // it. Finding the live datum starts from top and works down to node.
    VarInfoRec* node = nullptr;
    VarInfoRec* top = nullptr;
    FrameInfoRec* owner = nullptr;
};

// Depth-first search. The outermost call passes no top, so there a node is its own top, and the
// recursion hands it down.
bool find_in(VarInfoRec* list, uint64_t handle, Found* out, VarInfoRec* top) {
    for (VarInfoRec* n = list; n; n = n->next) {
        VarInfoRec* t = top ? top : n;
        if (handle_of(n) == handle) {
            out->node = n;
            out->top = t;
            return true;
        }
        if (find_in(n->child, handle, out, t)) return true;
    }
    return false;
}

// The handle must name a node of a saved tree; anything else (stale, foreign
// or 0) names none.
bool VarInfoFindNode(uint64_t handle, Found* out) {
    VarInfoState& s = VI();
    // The handle is only compared with those of saved nodes, never turned back into a pointer. 0
    // is reserved for "no node".
    if (!handle) return false;
    if (find_in(s.sysv.head, handle, out, nullptr)) {
        out->owner = &s.sysv;
        return true;
    }
    if (find_in(s.heap.head, handle, out, nullptr)) {
        out->owner = &s.heap;
        return true;
    }
    for (int i = s.nframes - 1; i >= 0; --i) {
        if (s.frames[i].skip) continue;
        if (find_in(s.frames[i].head, handle, out, nullptr)) {
            out->owner = &s.frames[i];
            return true;
        }
    }
    return false;
}

// Live variable of a top node: system variables by name, heap variables by
// identifier, frame variables by name in the frame of the node's level (which
// must still run the routine the node was listed for).
ZOL_VPTR VarInfoFindVarInFrame(const Found& f) {
    const VarInfoRec* top = f.top;
    if (top->level == kLevelSysv) {
        // The variable must also have its data: an array whose data pointer is null counts as not
        // found.
        ZOL_VPTR v = ZOL_SysvarLookup(top->name);
        return v && data_addr(v) ? v : nullptr;
    }
    if (top->level == kLevelHeap) {
        ZOL_HEAPVPTR hv = ZOL_HeapVarHashFind(top->hvid);
        return hv ? &hv->var : nullptr;
    }
    if (top->level > ZOL_DebugGetStackDepth(0)) return nullptr;
    // Frames are found by level, as nothing in a node points to a live frame. The check of the
    // routine's name then rejects a level that has since been taken by another routine.
    ZOL_FRAME* fr = ZOL_DebugGetStack();
    while (fr && fr->level != top->level) fr = fr->caller;
    if (!fr || !fr->routine) return nullptr;
    if (!ident_eq(fr->routine->name, f.owner->routine)) return nullptr;
    for (int i = 0; i < fr->routine->n_symbols; ++i) {
        ZOL_SYMBOL* sym = &fr->routine->symbols[i];
        if (!ident_eq(sym->name, top->name)) continue;
        ZOL_VPTR v = ZOL_VarInfoVptrFromSymbol(sym, fr);
        if (!v || (v->flags & ZOL_V_FILE)) continue;
        return v;
    }
    return nullptr;
}

// The datum a node shows: its variable (a structure field is described in
// place) and the address of the element at its display index.
struct Datum {
    // Holds a copy of a field's description. The one built during the search lives on the stack of
    // find_datum, and var must stay usable after it returns.
    FieldVar field;
    ZOL_VPTR var = nullptr;
    char* data = nullptr;
};

bool find_datum(VarInfoRec* n, ZOL_VPTR var, char* data, bool is_field, const VarInfoRec* want, Datum* out) {
    // Applied on the way down as well, so that the fields of an array of structures are looked up
    // in the displayed element.
    if (n->dispidx) data = VarInfoAdjustDataForDisplayIndex(var, data, n->dims, n->dispidx);
    if (n == want) {
        out->data = data;
        out->var = is_field ? nullptr : var;  // a field is copied by its caller
        return true;
    }
    // Only structure fields are descended into. A node below a pointer is therefore not found from
    // its top variable, and the set commands answer failure for it.
    ZOL_SREF sd = sdef_of(var);
    if (!sd || sd->ntags != n->nchild) return false;
    VarInfoRec* c = n->child;
    for (int i = 0; i < sd->ntags && c; ++i, c = c->next) {
        const ZOL_TAG_DEF& t = sd->tags[i];
        // The definition must still have the fields the nodes were made from; otherwise the
        // offsets would lead to something else.
        if (!ident_eq(t.id, c->name)) return false;
        FieldVar fv;
        make_field_var(t, data + t.offset, &fv);
        if (find_datum(c, &fv.v, data + t.offset, true, want, out)) {
            // var is null only on return to the level directly above the wanted field. That level
            // copies its description, and the levels further out find var already set.
            if (!out->var) {
                out->field = fv;
                // The copied pointer still refers to the array part of the local fv, so it is set
                // to the copy's own.
                if (out->field.v.flags & ZOL_V_ARR) out->field.v.value.arr = &out->field.a;
                out->var = &out->field.v;
            }
            return true;
        }
    }
    return false;
}

bool VarInfoFindDatum(const Found& f, ZOL_VPTR top_var, Datum* out) {
    // Must be null at the start, because find_datum uses null as the sign that a field still has
    // to be copied.
    out->var = nullptr;
    return find_datum(f.top, top_var, data_addr(top_var), false, f.node, out) && out->var;
}

bool VarInfoCheckDisplayIndex(ZOL_VPTR v, bool allow_1d, int* count, int64_t* idx) {
    ZOL_ARRAY* a = arr_of(v);
    if (!a) return false;
    int64_t conv[kMaxIdx];
    int n = *count;
    // A single number for an array of several dimensions is taken as the position in the whole
    // array, counted from 0: for 4 by 3, 0 to 11 are accepted. It is converted to one index per
    // dimension.
    if (allow_1d && n == 1 && a->n_dim > 1) {
        ZOL_MEMINT out[kMaxIdx] = {};
        int got = 0;
        if (idx[0] < 0 || idx[0] >= a->n_elts) return false;
        if (!ZOL_VarArrayIndicesFrom1D(v, ZOL_MEMINT(idx[0]), &got, out) || got != a->n_dim) return false;
        for (int k = 0; k < got; ++k) conv[k] = out[k];
        n = got;
    } else {
        for (int k = 0; k < n && k < kMaxIdx; ++k) conv[k] = idx[k];
    }
    if (n != a->n_dim) return false;
    for (int k = 0; k < n; ++k)
        if (conv[k] < 0 || conv[k] >= a->dim[k]) return false;
    // Written back only after the whole index has passed, so a refused one leaves the caller's
    // values alone.
    for (int k = 0; k < n; ++k) idx[k] = conv[k];
    *count = n;
    return true;
}

bool VarInfoSetDisplayIndex(VarInfoRec* n, int count, const int64_t* idx) {
    // The count must match the dimensions last listed for the node, since VarInfoSend writes as
    // many indices as it has dimensions.
    if (count == 0 || count != n->dims) return false;
    bool all_zero = true;
    for (int k = 0; k < count; ++k) all_zero = all_zero && idx[k] == 0;
    // The first element is stored as no index at all, which saves the array and the 8 bytes per
    // dimension when the node is sent.
    if (all_zero) {
        if (n->dispidx) ZOL_LinkNodeFree(&VI().indices, n->dispidx, kMaxIdx * sizeof(int64_t));
        n->dispidx = nullptr;
        return true;
    }
    if (!n->dispidx) {
        n->dispidx = index_alloc();
        if (!n->dispidx) return false;
    }
    // Clears the entries past count too, which a pooled array does not promise.
    memset(n->dispidx, 0, kMaxIdx * sizeof(int64_t));
    memcpy(n->dispidx, idx, size_t(count) * sizeof(int64_t));
    return true;
}

// A refused change is an ordinary answer with a 0 byte and the normal trailer. Levels go out as
// unsigned, so -1 for a system variable is sent as 0xFFFFFFFF.
int send_set_response(ZOL_OPS_RSP_T code, bool ok, int level, ZOL_OPS_ERRSTATE* err) {
    return put_code(code, err) && put_u8(ok ? 1 : 0, err) && put_u32(uint32_t(level), err) &&
           put_trailer(ZOL_OPS_ERR_NONE, err);
}

}  // namespace

// Has to run before the first system or heap request. New nodes copy this level, and with the
// initial 0 VarInfoFindVarInFrame would look for them on the stack.
void VarInfoInitCaches() {
    VI().sysv.level = kLevelSysv;
    VI().heap.level = kLevelHeap;
}

bool parseIndexString(const char* text, int* count, int64_t indices[8]) {
    *count = 0;
    for (int k = 0; k < kMaxIdx; ++k) indices[k] = 0;
    if (!text) return false;
    int n = 0;
    bool expect = true, comma = false, closed = false, started = false;
    auto add = [&](int64_t v) {
        if (n >= kMaxIdx) return false;
        indices[n++] = v;
        return true;
    };
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t') {
            // A blank after a number separates like a comma, but does not stand for an index of
            // its own.
            if (n > 0 && !closed) expect = true;
        } else if (c == '(' || c == '[') {
            if (started) return false;
        } else if (c >= '0' && c <= '9') {
            if (!expect || closed || n >= kMaxIdx) return false;
            int64_t v = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                const int d = *p - '0';
                // Tested before multiplying, so v * 10 + d cannot overflow.
                if (v > (INT64_MAX - d) / 10) return false;
                v = v * 10 + d;
            }
            // The inner loop stopped one past the last digit, and the outer loop advances again.
            --p;
            if (!add(v)) return false;
            started = true;
            expect = false;
            comma = false;
        } else if (c == ',') {
            if (closed) return false;
            if (expect && comma && !add(0)) return false;
            comma = true;
            expect = true;
            started = true;
        } else if (c == ')' || c == ']') {
            if (closed) return false;
            if (expect && comma && !add(0)) return false;
            comma = false;
            closed = true;
        } else {
            return false;
        }
    }
    if (expect && comma && !add(0)) return false;
    *count = n;
    return true;
}

int PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(int cmd, ZOL_OPS_RSP_T rsp, uint8_t reset, ZOL_OPS_ERRSTATE* err) {
    VarInfoState& s = VI();
    const bool heap = cmd == ZOL_OPS_RSP_CMD_GETVARINFO_HEAP;
    FrameInfoRec& list = heap ? s.heap : s.sysv;
    uint8_t& changed = heap ? s.heap_changed : s.sysv_changed;
    // With the saved tree gone, the walk finds only new nodes and the list is sent in full, under
    // new handles.
    if (reset) {
        VarInfoFree(list.head);
        list.head = nullptr;
        list.count = 0;
    }
    changed = 0;
    // Running out of memory while building is kept apart from err, which is for the channel: the
    // client hears of it through the mem_error byte of a normal answer.
    ZOL_OPS_ERRSTATE memerr{};
    VarInfoEditListState st;
    VarInfoEditListInit(&st, &list, &memerr);
    {
        CaptureOutput capture;
        if (heap) {
            if (!ZOL_HeapVarOrderedTraverse(getheap_traverse_cb, &st)) st.error = 1;
        } else {
            ZOL_SysvarTraverse(getsysv_traverse_cb, &st);
        }
    }
    uint8_t mem_error = 0;
    if (!st.error) {
        VarInfoEditListFinish(&st);
        if (st.changed) changed = 1;
        list.count = count_nodes(list.head);
    } else {
        // A half-merged list is not sent. It is dropped and reported as an empty, changed one, and
        // the next request builds it from nothing.
        VarInfoRec* detached = list.head;
        list.head = nullptr;
        list.count = 0;
        changed = 1;
        mem_error = 1;
        VarInfoFree(detached);
    }
    if (!put_code(rsp, err) || !put_u8(changed, err)) return 0;
    // For an unchanged list the answer ends here with the 0 byte and the trailer.
    if (changed) {
        if (!put_u32(uint32_t(list.count), err) || !put_u8(mem_error, err) || !VarInfoSend(list.head, err)) return 0;
    }
    return put_trailer(ZOL_OPS_ERR_NONE, err) ? 1 : 0;
}

int PROXRUNCMD_GETVARINFO_STACK(uint8_t reset, int32_t max_frames, ZOL_OPS_ERRSTATE* err) {
    VarInfoState& s = VI();
    if (reset) FreeStackVarInfo(0);
    // Cleared before the frames are prepared and filled, because both steps raise it.
    s.stack_changed = 0;
    const int depth = ZOL_DebugGetStackDepth(0);
    // A limit below 1 means no limit. Depth 10 with a limit of 5 gives n = 5: the main frame, the
    // skip entry and the three innermost frames.
    const int max = max_frames < 1 ? depth : max_frames;
    int skip = 0, n = depth;
    if (depth > max) {
        skip = depth - max;
        n = max;
    }
    ZOL_OPS_ERRSTATE memerr{};
    uint8_t mem_error = 0;
    int total = depth;
    if (!prepareSavedFrames(n, depth) || !updateFrameData(skip, n, depth, &memerr)) {
        // A failure anywhere drops the saved stack, as some entries may be half updated; the next
        // request starts afresh.
        FreeStackVarInfo(0);
        ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_CNTGETMEM, &memerr);
        mem_error = 1;
        n = 0;
        total = 0;
        // The client reads the memory-error byte only from a changed stack.
        s.stack_changed = 1;
    }
    if (!put_code(ZOL_OPS_RSP_CMD_GETVARINFO_STACK, err) || !put_u8(s.stack_changed, err)) return 0;
    if (s.stack_changed) {
        if (!put_u32(uint32_t(n), err) || !put_u32(uint32_t(total), err) || !put_u8(mem_error, err)) return 0;
        // Frames go out from the innermost to the outermost.
        for (int e = n - 1; e >= 0; --e)
            if (!send_frame(s.frames[e], err)) return 0;
    }
    return put_trailer(ZOL_OPS_ERR_NONE, err) ? 1 : 0;
}

int PROXRUNCMD_VARSETVALUE(uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err) {
    Found f;
    if (!VarInfoFindNode(handle, &f)) return send_set_response(ZOL_OPS_RSP_CMD_VARSETVALUE, false, 0, err);
    VarInfoRec* n = f.node;
    // Set whether or not the store succeeds, so the next listing sends the node's actual value.
    n->chg |= kChgResend;
    bool ok = false;
    // The node's own type must be editable, and so must the variable it lies in, unless that is a
    // structure.
    if (editable(n->type) && (f.top->type == ZOL_TYP_STRUCT || editable(f.top->type))) {
        ZOL_VPTR v = VarInfoFindVarInFrame(f);
        Datum d;
        // The datum must still be of the node's type: the text is stored as
        // that type at its address.
        if (v && !(v->flags & ZOL_V_CONST) && VarInfoFindDatum(f, v, &d) && d.var->type == n->type)
            ok = ZOL_ConvertFromIDEString(text ? text : "", 0, n->type, d.data) != 0;
    }
    return send_set_response(ZOL_OPS_RSP_CMD_VARSETVALUE, ok, n->level, err);
}

int PROXRUNCMD_VARSETDISPIDX(uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err) {
    Found f;
    if (!VarInfoFindNode(handle, &f)) return send_set_response(ZOL_OPS_RSP_CMD_VARSETDISPIDX, false, 0, err);
    VarInfoRec* n = f.node;
    // The answer carries no value; the text of the newly chosen element reaches the client with
    // the next listing, which this flag forces to include the node.
    n->chg |= kChgResend;
    int count = 0;
    int64_t idx[kMaxIdx];
    bool ok = parseIndexString(text, &count, idx);
    if (ok) {
        ZOL_VPTR v = VarInfoFindVarInFrame(f);
        Datum d;
        // The order matters: the check turns a single position into one index per dimension and
        // confirms the range against the live array, and only then is the index stored in the
        // node.
        ok = v && VarInfoFindDatum(f, v, &d) && VarInfoCheckDisplayIndex(d.var, true, &count, idx) &&
             VarInfoSetDisplayIndex(n, count, idx);
    }
    return send_set_response(ZOL_OPS_RSP_CMD_VARSETDISPIDX, ok, n->level, err);
}

}  // namespace proxrun
