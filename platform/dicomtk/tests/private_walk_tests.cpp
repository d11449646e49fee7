// Private blocks and values, and the attribute walk, of the toolkit layer.
#include "dicomtk/dicomtk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ToolkitPrivate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(DICOMTK_CFG));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Create_Empty_File(&f, "x.dcm"));
    }
    void TearDown() override { MC_Library_Release(); }
    std::string text(unsigned long tag)
    {
        char buf[128] = {};
        int st = MC_Get_Value_To_String(f, tag, sizeof buf, buf);
        return st == DTK_NORMAL_COMPLETION ? buf : "status " + std::to_string(st);
    }
    int f = -1;
};

TEST_F(ToolkitPrivate, BlocksTakeTheLowestFreeSlotAndCodesCompareWithoutTrailingBlanks)
{
    EXPECT_EQ(DTK_INVALID_PRIVATE_GROUP, MC_Add_Private_Block(f, "A", 0x0010));
    for (unsigned short g : {0x0001, 0x0003, 0x0005, 0x0007, 0xFFFF})
        EXPECT_EQ(DTK_INVALID_PRIVATE_GROUP, MC_Add_Private_Block(f, "A", g)) << g;
    EXPECT_EQ(DTK_INVALID_ARGUMENT, MC_Add_Private_Block(f, "", 0x0029));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, "A", 0x0029));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, "B", 0x0029));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, "A  ", 0x0029));
    EXPECT_EQ("A", text(0x00290010));
    EXPECT_EQ("B", text(0x00290011));
    char none[8];
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_Value_To_String(f, 0x00290012, sizeof none, none));

    EXPECT_EQ(DTK_INVALID_PRIVATE_CODE, MC_Add_Private_Attribute(f, "C", 0x0029, 0x01, 7));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Attribute(f, "B", 0x0029, 0x01, 16));
    EXPECT_EQ(DTK_TAG_ALREADY_EXISTS, MC_Add_Private_Attribute(f, "B", 0x0029, 0x01, 7));
    int vr = -1, count = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_pAttribute_Info(f, "B ", 0x0029, 0x01, &vr, &count));
    EXPECT_EQ(16, vr);
    EXPECT_EQ(0, count);
    unsigned long len = 0;
    EXPECT_EQ(DTK_NO_VALUE_YET, MC_Get_pValue_Length(f, "B", 0x0029, 0x01, 1, &len));
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_pValue_Length(f, "B", 0x0029, 0x02, 1, &len));
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Set_Next_pValue_From_Int(f, "B", 0x0029, 0x02, 1));
    EXPECT_EQ(DTK_INVALID_PRIVATE_CODE, MC_Get_pValue_Length(f, "C", 0x0029, 0x01, 1, &len));
    EXPECT_EQ(DTK_INVALID_PRIVATE_GROUP, MC_Get_pValue_Length(f, "B", 0x0028, 0x01, 1, &len));
    for (unsigned v : {7u, 65535u})
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_pValue_From_UInt(f, "B", 0x0029, 0x01, v));
    unsigned int u = 0;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_pValue_To_UInt(f, "B", 0x0029, 0x01, &u));
    EXPECT_EQ(7u, u);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Next_pValue_To_UInt(f, "B", 0x0029, 0x01, &u));
    EXPECT_EQ(65535u, u);
    EXPECT_EQ(DTK_NO_MORE_VALUES, MC_Get_Next_pValue_To_UInt(f, "B", 0x0029, 0x01, &u));
    // The element is (0029,1101): block 11, element byte 01.
    EXPECT_EQ("7", text(0x00291101));

    // Deleting a block removes its creator and elements; its slot is free again.
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Delete_Private_Block(f, "B", 0x0029));
    EXPECT_EQ(DTK_INVALID_PRIVATE_CODE, MC_Delete_Private_Block(f, "B", 0x0029));
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_Value_Length(f, 0x00291101, 1, &len));
    EXPECT_EQ(DTK_ATTRIBUTE_NOT_FOUND, MC_Get_Value_Length(f, 0x00290011, 1, &len));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, "D", 0x0029));
    EXPECT_EQ("D", text(0x00290011));

    // 240 slots a group; the next code finds none.
    for (int i = 2; i < 240; ++i)
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, ("code " + std::to_string(i)).c_str(), 0x0029)) << i;
    EXPECT_EQ(DTK_NO_FREE_PRIVATE_BLOCK, MC_Add_Private_Block(f, "one more", 0x0029));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, "code 7", 0x0029));
    EXPECT_STREQ("No free private block in the group", MC_Error_Message(DTK_NO_FREE_PRIVATE_BLOCK));
    EXPECT_STREQ("Tag Already Exists", MC_Error_Message(DTK_TAG_ALREADY_EXISTS));
}

TEST_F(ToolkitPrivate, PrivateSequencesAndItems)
{
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(f, "S", 0x0009));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Attribute(f, "S", 0x0009, 0x20, 27));
    int a = -1, b = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&a, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&b, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_pValue_From_Int(f, "S", 0x0009, 0x20, a));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_pValue_From_Int(f, "S", 0x0009, 0x20, b));
    // A creator of the item's own.
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Block(b, "IN ITEM", 0x0009));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Private_Attribute(b, "IN ITEM", 0x0009, 0x01, 7));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_pValue_From_String(b, "IN ITEM", 0x0009, 0x01, "inside"));
    long id = 0;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_pValue_To_LongInt(f, "S", 0x0009, 0x20, &id));
    EXPECT_EQ(a, id);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Next_pValue_To_LongInt(f, "S", 0x0009, 0x20, &id));
    EXPECT_EQ(b, id);
    char buf[32] = {};
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_pValue_To_String(b, "IN ITEM", 0x0009, 0x01, sizeof buf, buf));
    EXPECT_STREQ("inside", buf);
    EXPECT_EQ(DTK_INVALID_PRIVATE_CODE, MC_Get_pValue_To_String(f, "IN ITEM", 0x0009, 0x01, sizeof buf, buf));
    // Deleting the block kills the items' identifiers.
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Delete_Private_Block(f, "S", 0x0009));
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_pValue_To_String(b, "IN ITEM", 0x0009, 0x01, sizeof buf, buf));
}

struct Seen {
    unsigned long tag;
    int vr, count;
    bool operator==(const Seen &o) const { return tag == o.tag && vr == o.vr && count == o.count; }
};

std::vector<Seen> walk(int id, int &last)
{
    std::vector<Seen> out;
    Seen s{};
    last = MC_Get_First_Attribute(id, &s.tag, &s.vr, &s.count);
    while (last == DTK_NORMAL_COMPLETION) {
        out.push_back(s);
        last = MC_Get_Next_Attribute(id, &s.tag, &s.vr, &s.count);
    }
    return out;
}

TEST_F(ToolkitPrivate, WalkGoesInTagOrderMetaFirstOneCursorPerObject)
{
    int last = 0;
    EXPECT_TRUE(walk(f, last).empty());
    EXPECT_EQ(DTK_EMPTY_OBJECT, last);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(f, 0x00100010, "Doe^John"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(f, 0x00080060, "CT"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(f, 0x00020010, "1.2.840.10008.1.2.1"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Add_Standard_Attribute(f, 0x00200013));
    int item = -1;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Open_Item(&item, ""));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(f, 0x00081140, item));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_String(item, 0x00081155, "1.2.3"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Next_Value_From_String(item, 0x00081150, "1.2.4"));
    std::vector<Seen> want = {{0x00020010, 14, 1}, {0x00080060, 2, 1}, {0x00081140, 27, 1},
                              {0x00100010, 9, 1},  {0x00200013, 6, 0}};
    EXPECT_EQ(want, walk(f, last));
    EXPECT_EQ(DTK_NO_MORE_ATTRIBUTES, last);
    Seen s{};
    EXPECT_EQ(DTK_NO_MORE_ATTRIBUTES, MC_Get_Next_Attribute(f, &s.tag, &s.vr, &s.count));

    // Two walks at once: the item's cursor leaves the file's alone.
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_First_Attribute(f, &s.tag, &s.vr, &s.count));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Next_Attribute(f, &s.tag, &s.vr, &s.count));
    EXPECT_EQ(0x00080060ul, s.tag);
    EXPECT_EQ((std::vector<Seen>{{0x00081150, 14, 1}, {0x00081155, 14, 1}}), walk(item, last));
    // Reading values, adding an element before the cursor: the walk goes on after it.
    char buf[16];
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Value_To_String(f, 0x00100010, sizeof buf, buf));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(f, 0x00080050, "ACC"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Get_Next_Attribute(f, &s.tag, &s.vr, &s.count));
    EXPECT_EQ(0x00081140ul, s.tag);
    EXPECT_EQ(DTK_INVALID_ID, MC_Get_First_Attribute(123456789, &s.tag, &s.vr, &s.count));
}

} // namespace
