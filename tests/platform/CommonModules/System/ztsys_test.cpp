// Slot mapping between hardware slots and the slots users see.
#include <gtest/gtest.h>

#include <map>

#include "CommonModules/System/ztsys.h"

namespace {

// Chassis 1 without a backboard map: UI slot -> hardware slot.
const std::map<int, int> kChassis1 = {{0, 10}, {1, 9}, {2, 8}, {3, 12}, {4, 13}, {5, 11}, {6, 14}, {16, 16}};

}  // namespace

TEST(SlotMap, DefaultChassisMapsEverySlotToItself) {
  EXPECT_EQ(ZTSYS_GetBhvType(), 0u);
  EXPECT_EQ(ZTSYS_IsSlotMapFromeBaseboard(), 0);
  for (int s = 0; s <= 255; ++s) {
    EXPECT_EQ(ZTSYS_HWSlot2UISlot(0, static_cast<U8>(s)), s);
    EXPECT_EQ(ZTSYS_UISlot2HWSlot(0, static_cast<U8>(s)), s);
  }
  // Only the low 8 bits of the type count.
  EXPECT_EQ(ZTSYS_HWSlot2UISlot(0x100, 10), 10);
  EXPECT_EQ(ZTSYS_UISlot2HWSlot(0x100, 0), 0);
}

TEST(SlotMap, BuiltInTableOfChassisOneBothWays) {
  for (int s = 0; s <= 255; ++s) {
    const auto ui = kChassis1.find(s);
    EXPECT_EQ(ZTSYS_UISlot2HWSlot(1, static_cast<U8>(s)), ui == kChassis1.end() ? 0xFF : ui->second) << "UI " << s;
    int hw_expect = 0xFF;
    for (const auto& [u, h] : kChassis1)
      if (h == s) hw_expect = u;
    EXPECT_EQ(ZTSYS_HWSlot2UISlot(1, static_cast<U8>(s)), hw_expect) << "HW " << s;
  }
  EXPECT_EQ(ZTSYS_HWSlot2UISlot(1, 15), 0xFF);
  EXPECT_EQ(ZTSYS_UISlot2HWSlot(1, 7), 0xFF);
  EXPECT_EQ(ZTSYS_HWSlot2UISlot(1, 17), 0xFF);
  EXPECT_EQ(ZTSYS_UISlot2HWSlot(1, 17), 0xFF);
  // The argument decides, not the stored type.
  ZTSYS_SetBhvType(1);
  EXPECT_EQ(ZTSYS_GetBhvType(), 1u);
  EXPECT_EQ(ZTSYS_HWSlot2UISlot(0, 10), 10);
}

TEST(SlotMap, BackboardMapWinsOverTheChassisType) {
  // Hardware slot 3 appears for UI slots 4 and 9; hardware 13 is not in the map.
  const U8 map[17] = {10, 9, 8, 12, 3, 11, 14, 0, 1, 3, 2, 4, 5, 6, 7, 15, 16};
  ASSERT_EQ(ZTSYS_SetSlotMap(map), 0u);
  ZTSYS_SetSlotMapFromeBaseboard();
  EXPECT_EQ(ZTSYS_IsSlotMapFromeBaseboard(), 1);

  for (U32 type : {0u, 1u, 7u}) {
    EXPECT_EQ(ZTSYS_HWSlot2UISlot(type, 3), 4) << "first match";
    EXPECT_EQ(ZTSYS_HWSlot2UISlot(type, 13), 13) << "not in the map";
    EXPECT_EQ(ZTSYS_HWSlot2UISlot(type, 10), 0);
    EXPECT_EQ(ZTSYS_HWSlot2UISlot(type, 16), 16);
    for (int ui = 0; ui < 17; ++ui) EXPECT_EQ(ZTSYS_UISlot2HWSlot(type, static_cast<U8>(ui)), map[ui]);
    for (int s : {17, 18, 100, 255}) {
      EXPECT_EQ(ZTSYS_UISlot2HWSlot(type, static_cast<U8>(s)), s);
      EXPECT_EQ(ZTSYS_HWSlot2UISlot(type, static_cast<U8>(s)), s);
    }
  }
}

TEST(SlotMap, StoredMapIsCopiedAndNullIsRefused) {
  U8 out[17] = {};
  ASSERT_EQ(ZTSYS_GetSlotMap(out), 0u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(out[i], i);

  EXPECT_EQ(ZTSYS_SetSlotMap(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(ZTSYS_GetSlotMap(nullptr), 0xFFFFFFFFu);

  U8 map[17];
  for (int i = 0; i < 17; ++i) map[i] = static_cast<U8>(16 - i);
  ASSERT_EQ(ZTSYS_SetSlotMap(map), 0u);
  map[0] = 99;  // the stored copy does not follow the caller's buffer
  ASSERT_EQ(ZTSYS_GetSlotMap(out), 0u);
  EXPECT_EQ(out[0], 16);
  EXPECT_EQ(out[16], 0);
  // A map alone does not count until the backboard mark is set.
  EXPECT_EQ(ZTSYS_UISlot2HWSlot(1, 0), 10);
}
