// Structure definitions: layouts native code reads in place, nesting, array
// tags, named/anonymous definitions, tag lookup.
#include "fixture.hpp"

#include <cstddef>

using zoltest::CoreTest;

namespace {

// The type slot of a tag holds either a small type code cast to a pointer, as here, or the
// ZOL_SREF of a nested structure. Any other pointer has to be refused, which the bad-definition
// test checks with the address of an int.
#define TYPE(t) reinterpret_cast<void*>(uintptr_t(t))

// The C views native code overlays on structure elements.
struct SpF { ZOL_LONG64 row, col; float val; };
struct SpD { ZOL_LONG64 row, col; double val; };
// The two floats of the value end at byte 24, so this view needs no tail padding. SpF ends at byte
// 20 and is padded to 24 as well, because its 64-bit members need 8-byte alignment.
struct SpC { ZOL_LONG64 row, col; ZOL_COMPLEX val; };
struct SpZ { ZOL_LONG64 row, col; ZOL_DCOMPLEX val; };

// Each case defines ROW, COL and VAL and compares the computed length and offsets with what the
// compiler gives the C struct. The length must include tail padding, or the second element of an
// array would be read from the wrong address.
TEST_F(CoreTest, SparseElementStructuresMatchTheirCViews) {
    struct Case {
        const char* name;
        int val_type;
        size_t length, val_offset;
    } cases[] = {
        {"T_F_SP_ELEM", ZOL_TYP_FLOAT, sizeof(SpF), offsetof(SpF, val)},
        {"T_D_SP_ELEM", ZOL_TYP_DOUBLE, sizeof(SpD), offsetof(SpD, val)},
        {"T_C_SP_ELEM", ZOL_TYP_COMPLEX, sizeof(SpC), offsetof(SpC, val)},
        {"T_Z_SP_ELEM", ZOL_TYP_DCOMPLEX, sizeof(SpZ), offsetof(SpZ, val)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry with a null name ends the list, since no count is passed.
        ZOL_STRUCT_TAG_DEF tags[] = {
            {"ROW", nullptr, TYPE(ZOL_TYP_LONG64), 0},
            {"COL", nullptr, TYPE(ZOL_TYP_LONG64), 0},
            {"VAL", nullptr, TYPE(c.val_type), 0},
            {nullptr, nullptr, nullptr, 0},
        };
        ZOL_SREF s = ZOL_MakeStruct(c.name, tags);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(size_t(s->length), c.length);
        EXPECT_EQ(ZOL_StructTagInfoByName(s, "ROW", 2, nullptr), 0);
        // The result is a byte offset: COL follows the 8 bytes of ROW. The lower-case spelling
        // shows that tag lookup ignores case.
        EXPECT_EQ(ZOL_StructTagInfoByName(s, "col", 2, nullptr), 8);
        EXPECT_EQ(size_t(ZOL_StructTagInfoByName(s, "VAL", 2, nullptr)), c.val_offset);
        // With no tag list the call is a pure lookup by name, so it must return the same
        // definition and not build a second one.
        EXPECT_EQ(ZOL_MakeStruct(c.name, nullptr), s);  // found by name
        EXPECT_EQ(ZOL_MakeStruct(c.name, tags), s);     // same tags again: the same definition
        EXPECT_STREQ(s->id->name, c.name);
    }
    // Elements written through the C view read back through the tags.
    ZOL_SREF d = ZOL_MakeStruct("T_D_SP_ELEM", nullptr);
    ZOL_VPTR v = nullptr;
    // The return value points at the element data, while v receives the temporary that owns it.
    // Deleting v ends the life of e.
    auto* e = reinterpret_cast<SpD*>(ZOL_MakeTempStructVector(d, 3, &v, 1));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(v->flags & (ZOL_V_ARR | ZOL_V_STRUCT), ZOL_V_ARR | ZOL_V_STRUCT);
    EXPECT_EQ(v->type, ZOL_TYP_STRUCT);
    e[2] = {7, 9, 2.5};
    // The last argument picks the element. With 24-byte elements, COL of element 2 lies at 2 * 24
    // + 8 = 56 bytes from the start of the data.
    EXPECT_EQ(*reinterpret_cast<ZOL_LONG64*>(ZOL_StructGetTagAddress(v, "COL", nullptr, 1, 2)), 9);
    EXPECT_EQ(*reinterpret_cast<double*>(ZOL_StructGetTagAddress(v, "VAL", nullptr, 1, 2)), 2.5);
    ZOL_Deltmp(v);
}

TEST_F(CoreTest, MixedTagsAreNaturallyAligned) {
    struct View {
        UCHAR b;
        ZOL_INT i;
        ZOL_STRING s;
        ZOL_LONG l[3];
        double d;
        UCHAR tail;
    };
    // A dimension list starts with the number of dimensions, followed by their sizes: one
    // dimension of 3.
    ZOL_MEMINT three[] = {1, 3};
    ZOL_STRUCT_TAG_DEF tags[] = {
        {"B", nullptr, TYPE(ZOL_TYP_BYTE), 0},   {"I", nullptr, TYPE(ZOL_TYP_INT), 0},
        {"S", nullptr, TYPE(ZOL_TYP_STRING), 0}, {"L", three, TYPE(ZOL_TYP_LONG), 0},
        {"D", nullptr, TYPE(ZOL_TYP_DOUBLE), 0}, {"TAIL", nullptr, TYPE(ZOL_TYP_BYTE), 0},
        {nullptr, nullptr, nullptr, 0},
    };
    ZOL_SREF s = ZOL_MakeStruct(nullptr, tags);  // anonymous
    ASSERT_NE(s, nullptr);
    // An anonymous definition has no identifier, so it cannot be looked up later; the returned
    // reference is the way to reach it.
    EXPECT_EQ(s->id, nullptr);
    EXPECT_EQ(size_t(s->length), sizeof(View));
    EXPECT_EQ(size_t(s->tags[1].offset), offsetof(View, i));
    EXPECT_EQ(size_t(s->tags[2].offset), offsetof(View, s));
    EXPECT_EQ(size_t(s->tags[3].offset), offsetof(View, l));
    EXPECT_EQ(s->tags[3].n_elts, 3);
    EXPECT_EQ(s->tags[3].n_dim, 1);
    EXPECT_EQ(size_t(s->tags[4].offset), offsetof(View, d));
    EXPECT_EQ(size_t(s->tags[5].offset), offsetof(View, tail));
    // A second anonymous definition is a different one.
    EXPECT_NE(ZOL_MakeStruct(nullptr, tags), s);
}

// Inner takes 16 bytes for the descriptor and 2 for K, padded to 24. IN therefore runs from byte 8
// to 55, LAST sits at 56 and Outer is 64 bytes long. Without Inner's own padding, in[1] would be
// misplaced.
TEST_F(CoreTest, NestedStructuresAndStringTagsAreCopiedDeeply) {
    struct Inner {
        ZOL_STRING name;
        ZOL_INT k;
    };
    struct Outer {
        UCHAR flag;
        Inner in[2];
        ZOL_LONG64 last;
    };
    ZOL_STRUCT_TAG_DEF inner_tags[] = {
        {"NAME", nullptr, TYPE(ZOL_TYP_STRING), 0}, {"K", nullptr, TYPE(ZOL_TYP_INT), 0}, {nullptr, nullptr, nullptr, 0}};
    ZOL_SREF inner = ZOL_MakeStruct("T_INNER", inner_tags);
    ZOL_MEMINT two[] = {1, 2};
    ZOL_STRUCT_TAG_DEF outer_tags[] = {{"FLAG", nullptr, TYPE(ZOL_TYP_BYTE), 0},
                                       {"IN", two, inner, 0},
                                       {"LAST", nullptr, TYPE(ZOL_TYP_LONG64), 0},
                                       {nullptr, nullptr, nullptr, 0}};
    ZOL_SREF outer = ZOL_MakeStruct("T_OUTER", outer_tags);
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(size_t(outer->length), sizeof(Outer));
    EXPECT_EQ(size_t(outer->tags[1].offset), offsetof(Outer, in));
    EXPECT_EQ(outer->tags[1].sdef, inner);
    EXPECT_EQ(size_t(outer->tags[2].offset), offsetof(Outer, last));

    ZOL_VPTR v = nullptr;
    auto* o = reinterpret_cast<Outer*>(ZOL_MakeTempStructVector(outer, 2, &v, 1));
    ZOL_StrStore(&o[1].in[1].name, "deep");
    o[1].in[1].k = 5;
    ZOL_VPTR copy = ZOL_Gettmp();
    ZOL_VarCopy(ZOL_GetVarAddr1("SRC", 1), copy);  // undefined source: copy stays undefined
    EXPECT_EQ(copy->type, ZOL_TYP_UNDEF);
    ZOL_VPTR named = ZOL_GetVarAddr1("SRC", 1);
    // After this call v has been consumed and must not be deleted or read. The data is reached
    // through named from here on, which is why n is fetched again instead of reusing o.
    ZOL_VarCopy(v, named);  // moves the temporary
    ZOL_VarCopy(named, copy);  // deep copy
    auto* c = reinterpret_cast<Outer*>(copy->value.s.arr->data);
    auto* n = reinterpret_cast<Outer*>(named->value.s.arr->data);
    EXPECT_STREQ(c[1].in[1].name.s, "deep");
    // Equal text alone would also pass if only the descriptor bytes were copied. Different
    // pointers prove that the copy owns its string, so deleting it cannot free the one still held
    // by named.
    EXPECT_NE(c[1].in[1].name.s, n[1].in[1].name.s);
    EXPECT_EQ(c[1].in[1].k, 5);
    ZOL_Deltmp(copy);  // frees the nested strings (ASan checks)
}

TEST_F(CoreTest, BracketTagsAndArrayTagsOfInstanceStructures) {
    // Two dimensions, 1 by 4. The leading dimension of 1 must be kept in the definition, although
    // the tag still holds just four strings.
    ZOL_MEMINT kw_dims[] = {2, 1, 4};
    ZOL_STRUCT_TAG_DEF tags[] = {
        {"T_OBJ_TOP", nullptr, TYPE(ZOL_TYP_LONG64), 0},
        {"KEYWORDS", kw_dims, TYPE(ZOL_TYP_STRING), 0},
        {"PTR", nullptr, TYPE(ZOL_TYP_LONG64), 0},
        {"T_OBJ_BOTTOM", nullptr, TYPE(ZOL_TYP_LONG64), 0},
        {nullptr, nullptr, nullptr, 0},
    };
    ZOL_SREF s = ZOL_MakeStructInternal("T_OBJ", 0, tags, 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tags[1].n_dim, 2);
    EXPECT_EQ(s->tags[1].dim[0], 1);
    EXPECT_EQ(s->tags[1].dim[1], 4);
    // The four 16-byte descriptors follow the first 8-byte tag, so PTR is at 8 + 64 = 72. PTR and
    // the closing tag add 16 more, for a length of 88.
    EXPECT_EQ(ZOL_StructTagInfoByName(s, "PTR", 2, nullptr), 8 + 4 * ZOL_MEMINT(sizeof(ZOL_STRING)));
    EXPECT_EQ(s->length, 8 + 4 * ZOL_MEMINT(sizeof(ZOL_STRING)) + 16);
}

TEST_F(CoreTest, BadDefinitionsAndMissingTagsAreErrors) {
    ZOL_STRUCT_TAG_DEF a[] = {{"X", nullptr, TYPE(ZOL_TYP_LONG), 0}, {nullptr, nullptr, nullptr, 0}};
    ZOL_STRUCT_TAG_DEF b[] = {{"X", nullptr, TYPE(ZOL_TYP_DOUBLE), 0}, {nullptr, nullptr, nullptr, 0}};
    // The two names differ only in case. Lookup ignores case, so they would be the same tag twice.
    ZOL_STRUCT_TAG_DEF dup[] = {{"X", nullptr, TYPE(ZOL_TYP_LONG), 0}, {"x", nullptr, TYPE(ZOL_TYP_LONG), 0},
                                {nullptr, nullptr, nullptr, 0}};
    ZOL_STRUCT_TAG_DEF untyped[] = {{"X", nullptr, TYPE(ZOL_TYP_UNDEF), 0}, {nullptr, nullptr, nullptr, 0}};
    int bogus = 0;
    ZOL_STRUCT_TAG_DEF unknown[] = {{"X", nullptr, &bogus, 0}, {nullptr, nullptr, nullptr, 0}};
    ZOL_MEMINT zero_dim[] = {1, 0};
    ZOL_STRUCT_TAG_DEF zero[] = {{"X", zero_dim, TYPE(ZOL_TYP_LONG), 0}, {nullptr, nullptr, nullptr, 0}};
    ZOL_STRUCT_TAG_DEF none[] = {{nullptr, nullptr, nullptr, 0}};
    ASSERT_NE(ZOL_MakeStruct("T_A", a), nullptr);
    EXPECT_EQ(ZOL_MakeStruct("T_A", b), nullptr);  // conflicting redefinition
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgStructDef);
    // All five share one name on purpose: if any refused definition were registered anyway, the
    // lookup that follows would find it.
    for (ZOL_STRUCT_TAG_DEF* bad : {dup, untyped, unknown, zero, none}) EXPECT_EQ(ZOL_MakeStruct("T_BAD", bad), nullptr);
    EXPECT_EQ(ZOL_MakeStruct("T_BAD", nullptr), nullptr);
    EXPECT_EQ(ZOL_MakeStructInternal("T_A", 0, b, ZOL_MSG_SUPPRESS), nullptr);

    ZOL_SREF s = ZOL_MakeStruct("T_A", nullptr);
    // A missing tag gives -1 because 0 is a valid offset, that of the first tag.
    EXPECT_EQ(ZOL_StructTagInfoByName(s, "NOPE", 0, nullptr), -1);
    ZOL_VPTR v = nullptr;
    ZOL_MakeTempStructVector(s, 1, &v, 1);
    EXPECT_EQ(ZOL_StructGetTagAddress(v, "NOPE", nullptr, 0, 0), nullptr);
    EXPECT_EQ(ZOL_StructGetTagAddress(v, "X", nullptr, 1, 5), nullptr);  // element out of range
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgSubscript);
    EXPECT_EQ(ZOL_StructTagIdentHash("x"), ZOL_StructTagIdentHash("X"));
    // The tag stores the hash of its name. As the hash is the same for both cases, comparing these
    // ids is enough to match names regardless of case.
    EXPECT_EQ(s->tags[0].id, ZOL_StructTagIdentHash("x"));
    ZOL_Deltmp(v);
}

}  // namespace
