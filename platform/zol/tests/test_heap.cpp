// Heap variables and objects: identifiers, copies, stale identifiers,
// traversal, classes with inheritance and instance data.
#include "fixture.hpp"

#include "core/heap.hpp"
#include "core/structs.hpp"

#include <cstring>

using zoltest::CoreTest;

namespace {

// A tag row keeps its type in a pointer field. The code is widened to uintptr_t first, so the cast
// starts from an integer of pointer width.
#define TYPE(t) reinterpret_cast<void*>(uintptr_t(t))

TEST_F(CoreTest, PointerHeapVariablesHoldCopiesUnderIncreasingIds) {
    ZOL_VPTR s = ZOL_StrToSTRING("payload");
    ZOL_HEAPVPTR a = ZOL_HeapVarNew(ZOL_TYP_PTR, s, 0, 0);
    ZOL_HEAPVPTR b = ZOL_HeapVarNew(ZOL_TYP_PTR, nullptr, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(b->hash_id, a->hash_id);
    // Zero is no valid identifier; looking it up further down gives null.
    EXPECT_NE(a->hash_id, 0u);
    ZOL_StrStore(&s->value.str, "changed");  // the heap keeps its own copy
    EXPECT_STREQ(ZOL_VarGetString(&a->var), "payload");
    // A null initial value makes an undefined variable, not a failure.
    EXPECT_EQ(b->var.type, ZOL_TYP_UNDEF);
    ZOL_Deltmp(s);
    EXPECT_EQ(ZOL_HeapVarNew(ZOL_TYP_OBJREF, nullptr, 0, 0), nullptr);  // native code makes pointers only

    a->flags |= ZOL_HV_FLAG_CORE;  // native code may write the flags word
    // Lookup goes on finding the variable whatever this bit says.
    EXPECT_EQ(ZOL_HeapVarHashFind(a->hash_id), a);
    EXPECT_EQ(ZOL_HeapVarNum(), 2);
    // The identifier is saved first, because a must not be read once its variable is deleted.
    ZOL_HVID stale = a->hash_id;
    ZOL_HeapVarDelete(stale, 0, 0);
    EXPECT_EQ(ZOL_HeapVarHashFind(stale), nullptr);
    ZOL_HeapVarDelete(stale, 0, 0);  // tolerated
    EXPECT_EQ(ZOL_HeapVarHashFind(0), nullptr);
    EXPECT_EQ(ZOL_HeapVarHashFind(0xFFFFFFFFu), nullptr);
    // A new variable never takes a stale identifier.
    ZOL_HEAPVPTR c = ZOL_HeapVarNew(ZOL_TYP_PTR, nullptr, 0, 0);
    // If c took over the deleted identifier, an old reference to the payload would silently reach
    // c instead of failing.
    EXPECT_NE(c->hash_id, stale);
    EXPECT_EQ(ZOL_HeapVarHashFind(stale), nullptr);
    EXPECT_EQ(zol::heap_name(c), "<PtrHeapVar" + std::to_string(c->hash_id) + ">");
}

// The traversals pass a null context pointer, so collect works on these globals. Each traversal
// has to clear g_seen and set g_stop_after beforehand.
std::vector<ZOL_HVID> g_seen;
int g_stop_after = 0;
int collect(ZOL_HEAPVPTR hv, void*) {
    g_seen.push_back(hv->hash_id);
    // Nonzero means go on. The size is at least 1 here, so a g_stop_after of 0 never matches and
    // the traversal runs to the end.
    return int(g_seen.size()) != g_stop_after;
}

TEST_F(CoreTest, TraversalIsInIdOrderAndStopsOnZero) {
    for (int i = 0; i < 5; ++i) ZOL_HeapVarNew(ZOL_TYP_PTR, nullptr, 0, 0);
    g_seen.clear();
    g_stop_after = 0;
    EXPECT_EQ(ZOL_HeapVarOrderedTraverse(collect, nullptr), 1);
    // The count of five also depends on the test starting with an empty heap.
    ASSERT_EQ(g_seen.size(), 5u);
    for (size_t i = 1; i < g_seen.size(); ++i) EXPECT_LT(g_seen[i - 1], g_seen[i]);
    g_seen.clear();
    g_stop_after = 2;
    // The first call compares 1 with 2 and continues, the second finds 2 and returns 0; the
    // traversal hands that 0 back after two identifiers.
    EXPECT_EQ(ZOL_HeapVarOrderedTraverse(collect, nullptr), 0);
    EXPECT_EQ(g_seen.size(), 2u);
}

// A native class in the style of the modules, and a language subclass.
struct NativeView {
    // Order and types must match the tags in define_native, because instance data is cast to this
    // struct. Three 64-bit fields leave no padding, so engine is at byte 8.
    ZOL_LONG64 top;
    ZOL_LONG64 engine;
    ZOL_LONG64 bottom;
};

// Builds a named structure definition with the tags NativeView expects. T_NET gives T_NET_TOP,
// ENGINE and T_NET_BOTTOM, so two such definitions share only the ENGINE name.
ZOL_SREF define_native(const char* name) {
    std::string n = name;
    // The tag rows point into these strings, which therefore have to outlive the call that reads
    // the rows.
    std::string top = n + "_TOP", bottom = n + "_BOTTOM";
    ZOL_STRUCT_TAG_DEF tags[] = {
        {top.c_str(), nullptr, TYPE(ZOL_TYP_LONG64), 0},
        {"ENGINE", nullptr, TYPE(ZOL_TYP_LONG64), 0},
        {bottom.c_str(), nullptr, TYPE(ZOL_TYP_LONG64), 0},
        {nullptr, nullptr, nullptr, 0},
    };
    return ZOL_MakeStructInternal(name, 0, tags, 2);
}

TEST_F(CoreTest, ClassesFromDefinitionsAndTheirSubclasses) {
    ZOL_SREF def = define_native("T_NET");
    ASSERT_NE(def, nullptr);
    // A definition alone is not a class; its object field is null until ZOL_ObjInsertDef registers
    // one.
    EXPECT_EQ(def->object, nullptr);
    // By its name identifier (the definition's first member) ...
    ZOL_CLASS* cls = ZOL_ObjInsertDef(def->id, nullptr, 0, 1, 2);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(def->object, cls);
    // ... or by the definition: no second class.
    EXPECT_EQ(ZOL_ObjInsertDef(def, nullptr, 0, 1, 2), cls);
    EXPECT_EQ(ZOL_ObjInsertDef(&cls, nullptr, 0, 1, 2), nullptr);  // neither

    // A language subclass: the parent's tags first, then its own.
    zol::TagSpec extra;
    extra.name = "OWN";
    extra.type = ZOL_TYP_DOUBLE;
    // The parent is named in lower case although it was defined as T_NET; class names are matched
    // without regard to case.
    zol::Class* sub = zol::define_class("MyNet", {extra}, {"t_net"});
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(ZOL_ObjContainsClassByStr(sub, "T_NET", 0, 1, 2), 1);
    // A class counts as containing itself, but the relation runs only from subclass to parent, as
    // the next check shows.
    EXPECT_EQ(ZOL_ObjContainsClassByStr(sub, "mynet", 0, 1, 2), 1);
    EXPECT_EQ(ZOL_ObjContainsClassByStr(cls, "MYNET", 0, 1, 2), 0);
    EXPECT_STREQ(ZOL_ObjClassName(sub), "MyNet");

    ZOL_HEAPVPTR obj = zol::heap_new_object(sub);
    // An object reference is just the type and the heap identifier, so it can be put together by
    // hand.
    ZOL_VARIABLE self{};
    self.type = ZOL_TYP_OBJREF;
    self.value.hvid = obj->hash_id;
    EXPECT_EQ(ZOL_ObjReference(&self), obj);
    EXPECT_EQ(ZOL_ObjClassOf(obj), sub);
    EXPECT_EQ(obj->var.value.s.sdef->object, sub);
    // The native view of the parent's block works inside the subclass.
    auto* view = reinterpret_cast<NativeView*>(ZOL_ObjGetInstanceData(&self, nullptr, "T_NET", 0));
    ASSERT_NE(view, nullptr);
    view->engine = 1234;
    // The offset comes from the subclass's definition while the write went through the parent's
    // view. Reading 1234 back proves that both reach the same bytes.
    ZOL_MEMINT off = ZOL_StructTagInfoByName(obj->var.value.s.sdef, "ENGINE", 2, nullptr);
    EXPECT_EQ(*reinterpret_cast<ZOL_LONG64*>(obj->var.value.s.arr->data + off), 1234);
    EXPECT_EQ(zol::heap_name(obj), "<ObjHeapVar" + std::to_string(obj->hash_id) + "(MyNet)>");

    // Wrong class, stale reference, not an object reference.
    EXPECT_EQ(ZOL_ObjGetInstanceData(&self, nullptr, "OTHER", 0), nullptr);
    ZOL_VARIABLE notobj{};
    notobj.type = ZOL_TYP_LONG;
    EXPECT_EQ(ZOL_ObjReference(&notobj), nullptr);
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgReqObjRef);
    // self still carries the deleted identifier. Such a reference gives kMsgHeapInvalid, unlike
    // the kMsgReqObjRef of a value that is no reference at all.
    ZOL_HeapVarDelete(obj->hash_id, 0, 0);
    EXPECT_EQ(ZOL_ObjReference(&self), nullptr);
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgHeapInvalid);
}

int g_hook_calls = 0;
void hook(ZOL_HEAPVPTR) { ++g_hook_calls; }

TEST_F(CoreTest, SessionResetCallsClassHooksForEveryObjectAndClearsTheHeap) {
    ZOL_SREF def = define_native("T_HOOKED");
    ZOL_ObjInsertDef(def, nullptr, 0, 1, 2);
    EXPECT_EQ(ZOL_ObjSetSessionResetFunc(def, hook), 1);
    // The subclass gets no hook of its own; its object is counted through the hook of its parent.
    zol::Class* sub = zol::define_class("T_HOOKED_SUB", {}, {"T_HOOKED"});
    zol::heap_new_object(def->object);
    zol::heap_new_object(sub);
    ZOL_HeapVarNew(ZOL_TYP_PTR, nullptr, 0, 0);
    // The 1 creates the variable if it is missing; the lookup after the reset passes 0, so it
    // cannot bring KEEP back.
    ZOL_VPTR keep = ZOL_GetVarAddr1("KEEP", 1);
    ZOL_ALLTYPES v{};
    v.l = 1;
    ZOL_StoreScalar(keep, ZOL_TYP_LONG, &v);
    g_hook_calls = 0;
    EXPECT_EQ(ZOL_ResetSessionCore(0), 1);
    // One call for the T_HOOKED object and one for the subclass object; the pointer variable has
    // no class and adds none.
    EXPECT_EQ(g_hook_calls, 2);
    EXPECT_EQ(ZOL_HeapVarNum(), 0);
    EXPECT_EQ(ZOL_GetVarAddr1("KEEP", 0), nullptr);
    // The classes stay.
    EXPECT_EQ(def->object, zol::find_class("t_hooked"));
    // This anonymous structure has no class to attach a hook to, so the call is refused.
    EXPECT_EQ(ZOL_ObjSetSessionResetFunc(ZOL_MakeStruct(nullptr, nullptr), hook), 0);
}

}  // namespace
