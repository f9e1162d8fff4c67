// EIT data model: the Output_EIT wire image, the change counters and the accessors.
#include <gtest/gtest.h>

#include <cstring>

#include "EIT/eit_data.h"

TEST(EitData, OutputEitIsTheLittleEndianWireImage) {
  U8 wire[180];
  // Each byte holds its offset plus one, so an expected value names the field's place: 0x0807
  // means offsets 6 and 7, low byte first. A moved or padded field would read other numbers.
  for (int i = 0; i < 180; ++i) wire[i] = static_cast<U8>(i + 1);
  Output_EIT rec;
  std::memcpy(&rec, wire, sizeof rec);
  EXPECT_EQ(rec.u8Enable, 1);
  EXPECT_EQ(rec.u8SourceSlotID, 3);
  EXPECT_EQ(rec.u8SrcPort, 6);
  EXPECT_EQ(rec.u16SourceChannelID, 0x0807);
  EXPECT_EQ(rec.u16ChannelID, 0x0C0B);
  EXPECT_EQ(rec.u16SrcStreamId, 0x0E0D);
  EXPECT_EQ(rec.u16OldServiceID, 0x1817);
  EXPECT_EQ(rec.u16ServiceID, 0x1A19);
  EXPECT_EQ(rec.u16TransportStreamID, 0x1C1B);
  EXPECT_EQ(rec.u16OriginalNetworkId, 0x1E1D);
  EXPECT_EQ(rec.u8ServiceNameLen, 31);
  EXPECT_EQ(rec.u8ServiceProviderLen, 32);
  EXPECT_EQ(rec.aru8ServiceName[0], 33);
  EXPECT_EQ(rec.aru8ServiceProvider[31], 96);
  EXPECT_EQ(rec.u8EitVersionNumber, 97);
  // Index 82 is the last byte of the 180-byte image, so the reserved area starts at offset 97.
  EXPECT_EQ(rec.aru8Reserved[82], 180);  // reserved bytes are carried as received
  U8 back[180];
  std::memcpy(back, &rec, sizeof back);
  EXPECT_EQ(std::memcmp(back, wire, sizeof wire), 0);
}

TEST(EitData, ChangeCounters) {
  Eit_InitControlContext();
  for (U32 src = 0; src < EIT_SLOT_NUM; ++src)
    for (U32 dst = 0; dst < EIT_SLOT_NUM; ++dst) EIT_SetEitEventFdCount(src, dst);
  // Slot 17 is out of range as source or destination, and both calls must leave the table
  // unchanged.
  EIT_SetEitEventFdCount(3, 17);
  EIT_SetEitEventFdCount(17, 3);
  // Slot 16 is the last valid one; a second call adds to the count, giving 2.
  EIT_SetEitEventFdCount(16, 16);
  // Clears destination 5 for every source, so a whole column of the table becomes 0.
  EIT_ClearEitEventFdCount(5);
  EIT_ClearEitEventFdCount(17);
  U32 copy[EIT_SLOT_NUM][EIT_SLOT_NUM];
  EIT_GetEitEventFdCount(copy);
  for (U32 src = 0; src < EIT_SLOT_NUM; ++src)
    for (U32 dst = 0; dst < EIT_SLOT_NUM; ++dst) {
      const U32 want = dst == 5 ? 0 : (src == 16 && dst == 16 ? 2 : 1);
      EXPECT_EQ(copy[src][dst], want) << src << "," << dst;
    }
}

TEST(EitData, AccessorsAndInitialState) {
  // Checked before the init calls, because -1 is the state the descriptors start in.
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) EXPECT_EQ(EitEventFd[slot].load(), -1);
  Eit_InitControlContext();
  EIT_InitEITPacket();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    EXPECT_EQ(Eit_GetInputControlContext(slot)->u8Slot, slot);
    EXPECT_EQ(Eit_GetOutputControlContext(slot)->u32Running.load(), 0u);
    EXPECT_EQ(EIT_GetEITPacket(slot)->u32ChannelNum, 0u);
    EXPECT_NE(EIT_GetInputEitInfo(slot), nullptr);
    EXPECT_NE(EIT_GetOutputEitInfo(slot), nullptr);
  }
  EXPECT_EQ(Eit_GetInputControlContext(17), nullptr);
  EXPECT_EQ(Eit_GetOutputControlContext(255), nullptr);
  EXPECT_EQ(EIT_GetInputEitInfo(17), nullptr);
  EXPECT_EQ(EIT_GetOutputEitInfo(17), nullptr);
  EXPECT_EQ(EIT_GetEITPacket(17), nullptr);
  EIT_Construct_Lock(17);  // logged, nothing locked
  EIT_Construct_UnLock(17);
}

TEST(EitData, BuildBusyFlagWakesWaiters) {
  EXPECT_TRUE(EIT_WaitConstructIdle(0));
  EIT_SetConstructBusyFlag(1);
  EXPECT_EQ(EIT_GetConstructBusyFlag(), 1u);
  // Nobody lowers the flag meanwhile, so the wait runs out and reports false.
  EXPECT_FALSE(EIT_WaitConstructIdle(10));
  // The flag is shared by the whole process, so it must be lowered again for later tests.
  EIT_SetConstructBusyFlag(0);
  EXPECT_TRUE(EIT_WaitConstructIdle(0));
}
