// End to end on loopback: the simulated input card plays real broadcast EIT to the receive
// thread, the build rewrites three of its services for an output card, the send thread
// paces the result (virtual clock) to the simulated output card, and independent decoders
// read each output channel's file.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "EIT/eit_construct.h"
#include "zovudi_peer.h"
#include "EIT/eit_output.h"
#include "EIT/eit_recv.h"
#include "EIT/eit_send.h"
#include "Log/zt_log.h"
#include "Timer/timer.h"
#include "eit_build_util.h"
#include "eit_oracles.h"
#include "hal/clock.h"
#include "input_card.h"
#include "output_card.h"
#include "sandbox.h"

using namespace eit_test;

namespace {

constexpr U8 kOwnSlot = 7;
constexpr U32 kOwnIp = 0xC0A80112;  // 192.168.1.18
constexpr U8 kInSlot = 4;
constexpr U32 kInputIp = 0xC0A8010F;  // 192.168.1.15
constexpr U8 kOutSlot = 9;
constexpr U32 kOutIp = 0xC0A80114;  // 192.168.1.20
constexpr U16 kStream = 0x0FC;
constexpr U16 kTsId = 0x0777;
constexpr U16 kOnId = 0x2222;
// A five-bit field that sits one bit up in byte 5 of a section: 17 << 1 is 0x22.
constexpr U8 kVersion = 17;

using Identity = std::tuple<U8, U16, U8>;  // table_id, service_id, section_number

// Copies the used entries under the input mutex, since the receive thread may be storing sections
// meanwhile. The returned bytes are independent of the store, so they can be compared later
// without the lock.
std::map<Identity, Bytes> store_contents() {
  std::map<Identity, Bytes> out;
  std::lock_guard<std::mutex> lk(eit_input_mutex[kInSlot]);
  const InputEITInfo* st = EIT_GetInputEitInfo(kInSlot);
  for (U32 i = 0; i < st->u32InputEITNumber; ++i) {
    const Input_EIT& e = st->pInputEIT[i];
    if (e.u8Used == 1)
      out[{e.stKey.u8TableId, e.stKey.u16ServiceId, e.stKey.u8SectionNumber}] =
          Bytes(e.pu8Section, e.pu8Section + e.u16Length);
  }
  return out;
}

// Builds on record() and then sets the output identity. old_service selects the stored input
// sections, while new_service is the number the output channel carries.
Output_EIT programme(U16 old_service, U16 new_service, U16 channel) {
  Output_EIT r = record(1, kInSlot, kStream, old_service, channel);
  r.u8SlotID = kOutSlot;
  r.u16ServiceID = new_service;
  r.u16TransportStreamID = kTsId;
  r.u16OriginalNetworkId = kOnId;
  r.u8EitVersionNumber = kVersion;
  return r;
}

// Asks the thread to end and waits until it reports that it no longer runs, so the caller can then
// replace what the thread uses. A timeout is recorded as a failure but does not end the test.
void stop_thread(EitControlContext_t* ctx) {
  ctx->u32StopRequest.store(1);
  EXPECT_TRUE(zt_test::wait_real([&] { return ctx->u32Running.load() == 0; }));
}

}  // namespace

TEST(EitOutputEndToEnd, BroadcastEitRewrittenForThreeServicesDecodesCleanly) {
  const std::string file = zt_test::testdata_dir() + "/broadcast-fr-schedule.eit.ts";
  zt_sim::claim_loopback_net();
  ZTLog_Init();
  Eit_InitControlContext();
  EIT_InitEITPacket();
  Status_SetSlotID(kOwnSlot);
  Resource_setSelfIpAddr(kOwnIp);
  set_resource(kInSlot, BHV_INPUT, 0, kInputIp, 1, 4);
  set_resource(kOutSlot, BHV_OUTPUT, 3, kOutIp);

  // Output channel 0 carries 0x401 as 0x1401; channel 2 carries 0x402 and 0x415.
  const std::map<U16, std::map<U16, U16>> channels = {{0, {{0x1401, 0x401}}},
                                                      {2, {{0x1402, 0x402}, {0x1415, 0x415}}}};
  {  // the list as the output card sends it (ZOVudi 0x116): a count, then the records
    const Output_EIT recs[] = {programme(0x401, 0x1401, 0), programme(0x402, 0x1402, 2),
                               programme(0x415, 0x1415, 2)};
    // The count is little-endian, so 3 in the first byte is enough while the other three stay
    // zero.
    Bytes list(4 + sizeof recs);
    list[0] = 3;
    std::memcpy(list.data() + 4, recs, sizeof recs);
    ASSERT_EQ(EIT_ConstructOutputEIT(kOutSlot, list.data(), static_cast<U16>(list.size())), 0u);
  }

  // Reception: the file, then a marker section; once the marker is stored, all is.
  EitControlContext_t* rx = Eit_GetInputControlContext(kInSlot);
  ASSERT_EQ(EIT_RecvUdpStart(rx), 0);
  // A datagram sent before the socket is bound would be lost, so the card may play only after
  // this.
  ASSERT_TRUE(zt_test::wait_real([&] { return rx->u32Bound.load() == 1; }));
  zt_sim::InputCard::Config cfg;
  cfg.slot = kInSlot;
  cfg.card_addr = kInputIp;
  cfg.eitcard_addr = kOwnIp;
  cfg.stream = kStream;
  cfg.units_per_second = 10000;
  zt_sim::InputCard in(cfg);
  ASSERT_TRUE(in.load_ts(file));
  ASSERT_EQ(in.play(), static_cast<long>(in.packets().size()));
  SectionSpec marker_spec;
  // The last schedule table_id, used here as a key the wait below can recognise; this relies on
  // the file not bringing that key itself. Service 0x401 is also one of the rewritten services, so
  // the marker belongs to the sections expected on channel 0.
  marker_spec.table_id = 0x5F;
  marker_spec.last_table_id = 0x5F;
  marker_spec.service_id = 0x401;
  marker_spec.section_number = 0;
  marker_spec.last_section_number = 0;
  marker_spec.segment_last = 0;
  marker_spec.body_len = 0;  // no events: a valid, empty schedule section
  std::vector<zt_sim::InputCard::Packet> marker;
  // Each unit has 8 bytes in front of its TS packet; the input card takes the packet alone.
  for (const Unit& u : packetize_one(make_section(marker_spec))) {
    zt_sim::InputCard::Packet p;
    std::memcpy(p.data(), u.data() + 8, p.size());
    marker.push_back(p);
  }
  zt_sim::InputCard last(cfg);
  last.set_packets(marker);
  // The empty section fits one TS packet, hence exactly one sent.
  ASSERT_EQ(last.play(), 1);
  ASSERT_TRUE(zt_test::wait_real([&] { return store_contents().count({0x5F, 0x401, 0}) == 1; }));
  // The reference for all later comparisons, taken once the marker shows that reception is
  // complete.
  const std::map<Identity, Bytes> stored = store_contents();

  // Build, as the build thread does; the input is stable, so a second build repeats nothing.
  EIT_Construct_Lock(kOutSlot);
  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOutSlot), 0u);
  EIT_Construct_UnLock(kOutSlot);
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    for (U32 i = 0; i < 3; ++i) EXPECT_EQ(EIT_GetOutputEitInfo(kOutSlot)->pOutputEIT[i].u8ValidFlag, 1) << i;
  }
  EIT_Construct_Lock(kOutSlot);
  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOutSlot), 0u);
  EIT_Construct_UnLock(kOutSlot);
  {
    // With unchanged input the second build must leave no request for another one.
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    EXPECT_EQ(EIT_IsNeedRepeatConstructOutputEitPacket(kOutSlot), 0u);
  }

  // Sending on the virtual clock; the test moves the tick on. Enough passes for every channel
  // to get two PF passes and one whole schedule pass.
  const EITPacketInfo* built = EIT_GetEITPacket(kOutSlot);
  // A datagram holds 7 TS packets, so a channel with 1 PF and 3 schedule datagrams needs 7 * (2 *
  // 1 + 3) = 35 packets. The 7ull makes the sum 64 bits wide.
  std::map<U16, uint64_t> want_packets;
  for (const auto& [ch, services] : channels) {
    const U32 pf = EIT_GetDatagramNumber(built->pCurrentPFEit[ch].u16Index);
    const U32 sc = EIT_GetDatagramNumber(built->pCurrentScheduleEit[ch].u16Index);
    ASSERT_GT(pf, 0u);
    ASSERT_GT(sc, 0u);
    want_packets[ch] = 7ull * (2 * pf + sc);
  }
  hal::VirtualClock vclock;
  // Installed before the send thread starts, so its pacing uses virtual time from the first
  // datagram.
  hal::set_clock(&vclock);
  zt_sim::OutputCard out(kOutIp, kOwnSlot, zt_test::sandbox() + "/output");
  // The output card listens before the sender starts, otherwise the first datagrams could be
  // missed and the packet counts would not match.
  ASSERT_TRUE(out.start());
  g_u32TimerCnt = 0;
  EitControlContext_t* tx = Eit_GetOutputControlContext(kOutSlot);
  ASSERT_EQ(EIT_SendUdpStart(tx), 0);
  // A channel that has received nothing yet is absent from the map and counts as not enough.
  auto enough = [&] {
    const auto got = out.packets();
    for (const auto& [ch, n] : want_packets)
      if (!got.count(ch) || got.at(ch) < n) return false;
    return true;
  };
  // Each turn moves the tick on by 11 and gives the threads 20 ms of real time. The 500 turns
  // bound the wait to about 10 seconds if packets stop coming.
  for (int i = 0; i < 500 && !enough(); ++i) {
    g_u32TimerCnt += 11;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop_thread(tx);
  stop_thread(rx);
  // Only after both threads have ended, because vclock is a local object they could still be
  // reading.
  hal::set_clock(nullptr);
  out.stop();
  // Tells a loop that reached its goal from one that ran out of turns.
  ASSERT_TRUE(enough());
  EXPECT_EQ(out.stats().bad_units, 0u);
  EXPECT_EQ(out.stats().bad_datagrams, 0u);
  EXPECT_EQ(out.packets().count(1), 0u);  // no programme on channel 1

  for (const auto& [ch, services] : channels) {
    SCOPED_TRACE("channel " + std::to_string(ch));
    const std::string ts = out.file_of(ch);
    const DvbpsiResult dvb = dvbpsi_decode(ts, 0x12);
    EXPECT_EQ(dvb.bad_crc, 0u);
    for (const std::string& e : dvb.errors) ADD_FAILURE() << "libdvbpsi: " << e;
    const TsharkResult tsh = tshark_decode(ts);
    ASSERT_TRUE(tsh.ran);
    // The file must hold exactly the packets the output card counted.
    EXPECT_EQ(tsh.packets, out.packets().at(ch));
    EXPECT_EQ(tsh.cc_drops, 0u);
    EXPECT_EQ(tsh.bad_crc, 0u);
    // Equal sizes are required before the loop indexes both lists. The two decoders must then
    // agree section by section, in the same order.
    ASSERT_EQ(tsh.sections.size(), dvb.sections.size());
    for (size_t i = 0; i < dvb.sections.size(); ++i) EXPECT_EQ(tsh.sections[i], section_id(dvb.sections[i])) << i;

    std::set<Identity> seen;
    unsigned fillers = 0;
    for (const Bytes& s : dvb.sections) {
      const U8 tid = s[0];
      if (tid == 0x4F || tid == 0x60) {  // filler: empty, service 0, not yet applicable
        ++fillers;
        // 14 header bytes and 4 of CRC_32, so there is no event loop.
        EXPECT_EQ(s.size(), 18u);
        EXPECT_EQ((s[3] << 8) | s[4], 0);
        // Comparing the whole byte also requires the reserved bits and current_next_indicator to
        // be 0.
        EXPECT_EQ(s[5], kVersion << 1);
        continue;
      }
      // 0x4E is present/following and 0x50 to 0x5F schedule, both for the actual transport stream.
      ASSERT_TRUE(tid == 0x4E || (tid >= 0x50 && tid <= 0x5F)) << int(tid);
      const U16 sid = static_cast<U16>((s[3] << 8) | s[4]);
      ASSERT_EQ(services.count(sid), 1u) << std::hex << sid;
      EXPECT_EQ((s[8] << 8) | s[9], kTsId);
      EXPECT_EQ((s[10] << 8) | s[11], kOnId);
      EXPECT_EQ((s[5] >> 1) & 0x1F, kVersion);
      // The store is keyed by the input service, so the new number is mapped back: 0x1415 is
      // looked up as 0x415.
      const Identity id{tid, services.at(sid), s[6]};
      const auto in_section = stored.find(id);
      ASSERT_NE(in_section, stored.end());
      const Bytes& src = in_section->second;
      // Only fixed-width fields are rewritten, so the length must not change. This also keeps the
      // comparisons below within src.
      ASSERT_EQ(s.size(), src.size());
      EXPECT_TRUE(std::equal(s.begin(), s.begin() + 3, src.begin()));
      // The mask 0xC1 leaves out the five version bits, which are rewritten; the reserved bits and
      // current_next_indicator must come through unchanged.
      EXPECT_EQ(s[5] & 0xC1, src[5] & 0xC1);
      EXPECT_EQ(s[6], src[6]);
      EXPECT_EQ(s[7], src[7]);
      EXPECT_EQ(s[12], src[12]);
      EXPECT_EQ(s[13], src[13]);
      // The last 4 bytes are left out because the new header fields change the CRC_32, which the
      // decoders have already checked.
      EXPECT_TRUE(std::equal(s.begin() + 14, s.end() - 4, src.begin() + 14)) << "event loop differs";
      seen.insert(id);
    }
    EXPECT_GT(fillers, 0u);
    std::set<Identity> want;
    // Every stored section of this channel's input services is expected. Equality with seen fails
    // both on a section never sent and on one that should not be there; repeats from several
    // passes collapse in the set.
    for (const auto& [id, bytes] : stored)
      for (const auto& [sid, old] : services)
        if (std::get<1>(id) == old) want.insert(id);
    EXPECT_EQ(seen, want);
  }
}
