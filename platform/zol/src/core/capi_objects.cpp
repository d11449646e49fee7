// C entry points: structures, heap variables, objects and classes.
#include "api_guard.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "ident.hpp"
#include "structs.hpp"
#include "value.hpp"

#include <cstring>

using namespace zol;

namespace {

// Without tags this is a lookup by name; with tags it is a definition, anonymous when name is
// NULL.
ZOL_SREF make_struct(const char* name, ZOL_STRUCT_TAG_DEF* tags) {
    if (!tags) {
        if (!name) raise(kMsgStructDef, {"neither a name nor tags"});
        return find_struct(name);
    }
    return define_struct(name ? name : "", tags_from_table(tags));
}

// Makes a temporary structure array and returns the address of its data. *var is set only on
// success, and the temporary then belongs to the caller.
char* temp_struct(ZOL_SREF sdef, int n_dim, ZOL_MEMINT dims[], ZOL_VPTR* var) {
    if (!var) raise(kMsgBadArg, {"result variable address is NULL"});
    if (!is_struct_def(sdef)) raise(kMsgStructDef, {"unknown structure definition"});
    ZOL_VPTR t = new_temp();
    char* d;
    // make_array can fail, for instance on bad dimensions, and nobody else knows the temporary
    // yet, so it is freed before the error goes on.
    try {
        d = reinterpret_cast<char*>(make_array(*t, ZOL_TYP_STRUCT, n_dim, dims, sdef));
    } catch (...) {
        free_temp(t);
        throw;
    }
    *var = t;
    return d;
}

// Resolves an object reference to its heap record. A wrong type and an identifier without a live
// object both raise under ZOL_MSG_LONGJMP and give NULL under other actions. Identifier 12 is
// shown as <ObjHeapVar12>.
ZOL_HEAPVPTR object_of(ZOL_VPTR obj, int msg_action) {
    if (!obj || obj->type != ZOL_TYP_OBJREF || !is_scalar(*obj)) {
        if (msg_action == ZOL_MSG_LONGJMP) raise(kMsgReqObjRef, {obj ? std::string("<") + type_name(obj->type) + ">" : "NULL"});
        return nullptr;
    }
    ZOL_HEAPVPTR hv = heap_find(obj->value.hvid);
    if (!heap_is_object(hv)) {
        if (msg_action == ZOL_MSG_LONGJMP) raise(kMsgHeapInvalid, {"<ObjHeapVar" + std::to_string(obj->value.hvid) + ">"});
        return nullptr;
    }
    return hv;
}

}  // namespace

extern "C" {

ZOL_API ZOL_SREF ZOL_MakeStructInternal(const char* name, int flags, ZOL_STRUCT_TAG_DEF* tags, int action) {
    (void)flags;
    // Only this action may jump. The others catch everything below, so their callers can rely on
    // getting control back with NULL.
    if (action == ZOL_MSG_LONGJMP) return api_call<ZOL_SREF>(nullptr, [&] { return make_struct(name, tags); });
    // Other actions: a failure returns NULL after reporting.
    try {
        return make_struct(name, tags);
    } catch (const Error& e) {
        if (action != ZOL_MSG_SUPPRESS) report_error(e);
        return nullptr;
    } catch (...) {
        // Exceptions other than Error, such as a failed allocation, give NULL without a report.
        return nullptr;
    }
}

ZOL_API ZOL_SREF ZOL_MakeStruct(const char* name, ZOL_STRUCT_TAG_DEF* tags) {
    return api_call<ZOL_SREF>(nullptr, [&] { return make_struct(name, tags); });
}

ZOL_API char* ZOL_MakeTempStruct(ZOL_SREF sdef, int n_dim, ZOL_MEMINT dims[], ZOL_VPTR* var, int zero) {
    (void)zero;
    return api_call<char*>(nullptr, [&] { return temp_struct(sdef, n_dim, dims, var); });
}

ZOL_API char* ZOL_MakeTempStructVector(ZOL_SREF sdef, ZOL_MEMINT n, ZOL_VPTR* var, int zero) {
    (void)zero;
    // The parameter n itself serves as the one-entry dimension list.
    return api_call<char*>(nullptr, [&] { return temp_struct(sdef, 1, &n, var); });
}

// Returns the address of a tag inside one element of sv. It points into the variable's own data,
// so it is good only as long as that data stays in place.
ZOL_API char* ZOL_StructGetTagAddress(ZOL_VPTR sv, const char* tag, ZOL_TAG_DEF** tag_out, int fatal,
                                      ZOL_MEMINT element) {
    return api_call<char*>(nullptr, [&]() -> char* {
        if (tag_out) *tag_out = nullptr;
        if (!sv || !is_struct(*sv)) raise(kMsgBadType, {"expression must be a structure"});
        ZOL_SREF sdef = sv->value.s.sdef;
        int idx = tag_index(sdef, tag ? tag : "");
        if (idx < 0) {
            // Only an unknown tag depends on fatal. A value that is not a structure, or an element
            // out of range, raises in either case.
            if (fatal) raise(kMsgTagUndef, {upper(tag ? tag : ""), sdef->id ? sdef->id->name : "<Anonymous>"});
            return nullptr;
        }
        ZOL_ARRAY* a = sv->value.s.arr;
        if (element < 0 || element >= a->n_elts) raise(kMsgSubscript, {std::to_string(element)});
        if (tag_out) *tag_out = &sdef->tags[idx];
        // With elements of 24 bytes and a tag at offset 8, element 2 gives byte 2 * 24 + 8 = 56 of
        // the data.
        return reinterpret_cast<char*>(a->data + element * sdef->length + sdef->tags[idx].offset);
    });
}

ZOL_API ZOL_IDENT* ZOL_StructTagIdentHash(const char* tag) {
    return api_call<ZOL_IDENT*>(nullptr, [&] { return intern(tag ? tag : ""); });
}

// Gives a tag's byte offset, or -1 when there is no such tag. Zero is a valid answer, the offset
// of a tag at the start, so callers must test for a negative value.
ZOL_API ZOL_MEMINT ZOL_StructTagInfoByName(ZOL_SREF sdef, const char* tag, int msg_action, ZOL_TAG_DEF** tag_out) {
    return api_call<ZOL_MEMINT>(-1, [&]() -> ZOL_MEMINT {
        if (tag_out) *tag_out = nullptr;
        if (!is_struct_def(sdef)) raise(kMsgStructDef, {"unknown structure definition"});
        int idx = tag_index(sdef, tag ? tag : "");
        if (idx < 0) {
            if (msg_action == ZOL_MSG_LONGJMP)
                raise(kMsgTagUndef, {upper(tag ? tag : ""), sdef->id ? sdef->id->name : "<Anonymous>"});
            return -1;
        }
        if (tag_out) *tag_out = &sdef->tags[idx];
        return sdef->tags[idx].offset;
    });
}

ZOL_API ZOL_SREF ZOL_StructDefFind(const char* name) {
    return api_call<ZOL_SREF>(nullptr, [&] { return name ? find_struct(name) : nullptr; });
}

ZOL_API ZOL_CLASS* ZOL_ObjInsertDef(void* def, const char** supers, int n_supers, int flags, int msg_action) {
    (void)flags;
    (void)msg_action;
    return api_call<ZOL_CLASS*>(nullptr, [&] {
        ZOL_SREF sdef = nullptr;
        // def is untyped and may be a definition or an identifier. It must be tested as a
        // definition first, because whatever fails that test is read as a ZOL_IDENT.
        if (is_struct_def(def))
            sdef = static_cast<ZOL_SREF>(def);
        else if (def)
            sdef = struct_by_ident(static_cast<const ZOL_IDENT*>(def));
        if (!sdef) raise(kMsgClass, {"not a structure definition or its name"});
        std::vector<std::string> sup;
        // A NULL list means no superclasses, and NULL entries within the list are skipped.
        for (int i = 0; supers && i < n_supers; ++i)
            if (supers[i]) sup.emplace_back(supers[i]);
        Class* cls = make_class(sdef, sup);
        cls->native = true;
        return cls;
    });
}

ZOL_API int ZOL_ObjSetSessionResetFunc(ZOL_SREF sdef, ZOL_OBJ_RESET_FUNC fn) {
    return api_call(0, [&] {
        if (!is_struct_def(sdef) || !sdef->object) raise(kMsgClass, {"the structure is not a class"});
        // The hook is stored on the class and replaces an earlier one, so it applies to all
        // objects of that class.
        sdef->object->reset_hook = fn;
        return 1;
    });
}

// Returns the part of an object's instance data that belongs to class sname, or the start of the
// data when sname is NULL or empty. msg_action has no effect: failures take the error path
// whatever it says.
ZOL_API char* ZOL_ObjGetInstanceData(ZOL_VPTR obj, ZOL_HEAPVPTR* heap_out, const char* sname, int msg_action) {
    (void)msg_action;
    if (heap_out) *heap_out = nullptr;
    return api_call<char*>(nullptr, [&]() -> char* {
        ZOL_HEAPVPTR hv = object_of(obj, ZOL_MSG_LONGJMP);
        // Set before the class check, so a caller whose class does not match still gets the heap
        // record.
        if (heap_out) *heap_out = hv;
        char* data = reinterpret_cast<char*>(hv->var.value.s.arr->data);
        if (!sname || !*sname) return data;
        Class* cls = heap_class(hv);
        if (!class_isa(cls, sname))
            raise(kMsgClass, {"object of class " + cls->display + " is not a " + upper(sname)});
        // For the object's own class the block starts at the beginning, so no tag search is
        // needed.
        if (iequals(cls->name->name, sname)) return data;
        // A subclass holds the class's tags among its own, from NAME_TOP on.
        ZOL_MEMINT off = -1;
        // For sname "shape" the tag looked up is SHAPE_TOP.
        int idx = tag_index(hv->var.value.s.sdef, upper(sname) + "_TOP");
        if (idx >= 0) off = hv->var.value.s.sdef->tags[idx].offset;
        if (off < 0) {
            // No bracket tag: locate the class's first tag.
            Class* target = find_class_loaded(sname);
            if (target && target->sdef->ntags > 0) {
                int first = tag_index(hv->var.value.s.sdef, target->sdef->tags[0].id->name);
                // Steps back from the shared tag to where the class's block would begin. If the
                // tag is at 40 in the object and at 0 in the class, the block starts at 40. This
                // relies on the object keeping the class's tags in the class's own layout.
                if (first >= 0) off = hv->var.value.s.sdef->tags[first].offset - target->sdef->tags[0].offset;
            }
        }
        if (off < 0) raise(kMsgClass, {"instance data of " + upper(sname) + " not found"});
        return data + off;
    });
}

ZOL_API ZOL_HEAPVPTR ZOL_ObjReference(ZOL_VPTR obj) {
    return api_call<ZOL_HEAPVPTR>(nullptr, [&] { return object_of(obj, ZOL_MSG_LONGJMP); });
}

// A NULL class or name simply gives 0; the integer arguments play no part.
ZOL_API int ZOL_ObjContainsClassByStr(ZOL_CLASS* cls, const char* name, int, int, int msg_action) {
    (void)msg_action;
    return (cls && name && class_isa(cls, name)) ? 1 : 0;
}

// The text belongs to the class record, so callers must not free it. A NULL class gives an empty
// string, not NULL.
ZOL_API const char* ZOL_ObjClassName(ZOL_CLASS* cls) { return cls ? cls->display.c_str() : ""; }

ZOL_API ZOL_CLASS* ZOL_ObjClassOf(ZOL_HEAPVPTR obj) { return obj ? heap_class(obj) : nullptr; }

ZOL_API ZOL_HEAPVPTR ZOL_HeapVarNew(int type, ZOL_VPTR value, int, int msg_action) {
    (void)msg_action;
    return api_call<ZOL_HEAPVPTR>(nullptr, [&] {
        // Objects cannot be made this way; any type but ZOL_TYP_PTR is an error.
        if (type != ZOL_TYP_PTR) raise(kMsgBadType, {"heap variables of native code are pointers"});
        return heap_new_pointer(value);
    });
}

ZOL_API ZOL_HEAPVPTR ZOL_HeapVarHashFind(ZOL_HVID id) { return heap_find(id); }

ZOL_API void ZOL_HeapVarDelete(ZOL_HVID id, int, int) {
    api_call_void([&] { heap_delete(id); });
}

// Calls cb for each heap variable until it returns 0. The result is 1 when the whole list was
// visited and 0 when the callback stopped it, cb is NULL, or an error was reported without a jump.
ZOL_API int ZOL_HeapVarOrderedTraverse(int (*cb)(ZOL_HEAPVPTR hv, void* data), void* data) {
    if (!cb) return 0;
    return api_call(0, [&] {
        for (ZOL_HEAPVPTR hv : heap_list()) {
            // jump_site takes a plain function and one pointer, so the lambda can capture nothing.
            // The arguments travel in this record and the callback's answer comes back in r.
            struct Ctx {
                int (*cb)(ZOL_HEAPVPTR, void*);
                ZOL_HEAPVPTR hv;
                void* data;
                int r;
            } ctx{cb, hv, data, 0};
            // The callback is native code and may leave by longjmp. Going through jump_site and
            // rethrow_pending turns that into an exception, so the list being walked is released
            // properly.
            if (!jump_site([](void* p) {
                    auto* c = static_cast<Ctx*>(p);
                    c->r = c->cb(c->hv, c->data);
                }, &ctx, "heap traverse"))
                rethrow_pending("heap traverse");
            if (!ctx.r) return 0;
        }
        return 1;
    });
}

ZOL_API ZOL_MEMINT ZOL_HeapVarNum(void) { return heap_count(); }

}  // extern "C"
