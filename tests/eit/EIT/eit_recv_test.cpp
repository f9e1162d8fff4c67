// The receive thread over loopback: the simulated input card plays real broadcast EIT to
// it, and the store is compared with what libdvbpsi finds in the same file.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "CommonModules/Log/log.h"
#include "zovudi_peer.h"
#include "EIT/eit_input.h"
#include "EIT/eit_filter.h"
#include "EIT/eit_recv.h"
#include "EIT/eit_unit.h"
#include "Log/zt_log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "eit_oracles.h"
#include "eit_test_util.h"
#include "hal/net.h"
#include "hal/sinks.h"
#include "input_card.h"
#include "sandbox.h"

using namespace eit_test;

namespace {

constexpr U8 kOwnSlot = 7;
constexpr U8 kInSlot = 4;
constexpr U32 kOwnIp = 0xC0A80112;       // 192.168.1.18
constexpr U32 kBackboardIp = 0xC0A8010A; // 192.168.1.10
constexpr U32 kInputIp = 0xC0A8010F;     // 192.168.1.15
constexpr U16 kStream = 0x0FC;

void set_card(U8 slot, U8 function_type, U32 ip, U16 input_channels) {
  TResource_TS rec{};
  rec.u8SlotID = slot;
  rec.u8BoardFunctionType = function_type;
  rec.u16InputChannelNum = input_channels;
  rec.u32IPAddress = ip;
  rec.u8EitEnable = 1;
  ASSERT_EQ(Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&rec), sizeof rec, kBackboardIp), 0u);
}

std::string testdata(const char* name) { return zt_test::testdata_dir() + "/" + name; }

// Identity of a stored section: (table_id, service_id, section_number).
using Identity = std::tuple<U8, U16, U8>;
using Contents = std::map<Identity, Bytes>;

Contents store_contents(U8 slot) {
  Contents out;
  std::lock_guard<std::mutex> lk(eit_input_mutex[slot]);
  const InputEITInfo* st = EIT_GetInputEitInfo(slot);
  for (U32 i = 0; i < st->u32InputEITNumber; ++i) {
    const Input_EIT& e = st->pInputEIT[i];
    if (e.u8Used != 1) continue;
    EXPECT_EQ(e.stKey.u8SrcSlot, slot);
    EXPECT_EQ(e.stKey.u16SrcStreamId, kStream);
    out[{e.stKey.u8TableId, e.stKey.u16ServiceId, e.stKey.u8SectionNumber}] =
        Bytes(e.pu8Section, e.pu8Section + e.u16Length);
  }
  return out;
}

U32 counter(U32 src, U32 dst) {
  U32 copy[EIT_SLOT_NUM][EIT_SLOT_NUM];
  std::lock_guard<std::mutex> lk(eit_setting_mutex);
  EIT_GetEitEventFdCount(copy);
  return copy[src][dst];
}

bool syslog_has(const std::string& text) {
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

class EitRecvThread : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    ZTLog_Init();
    Status_SetSlotID(kOwnSlot);
    Resource_setSelfIpAddr(kOwnIp);
    Resource_setBackBoardIpAddr(kBackboardIp);
    set_card(kInSlot, BHV_INPUT, kInputIp, 4);
    Eit_InitControlContext();
    ctx_ = Eit_GetInputControlContext(kInSlot);
  }
  void TearDown() override {
    ctx_->u32StopRequest.store(1);
    EXPECT_TRUE(zt_test::wait_real([&] { return ctx_->u32Running.load() == 0; }));
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    for (U32 s = 0; s < EIT_SLOT_NUM; ++s) set_output_list(s, {});
  }
  void start() {
    ASSERT_EQ(EIT_RecvUdpStart(ctx_), 0);
    EXPECT_EQ(EIT_RecvUdpStart(ctx_), -1);  // already running
    ASSERT_TRUE(zt_test::wait_real([&] { return ctx_->u32Bound.load() == 1; }));
  }
  zt_sim::InputCard card(U32 from = kInputIp, double rate = 10000) {
    zt_sim::InputCard::Config c;
    c.slot = kInSlot;
    c.card_addr = from;
    c.eitcard_addr = kOwnIp;
    c.stream = kStream;
    c.units_per_second = rate;
    return zt_sim::InputCard(c);
  }
  EitControlContext_t* ctx_ = nullptr;
};

// What the store must hold after a sequence of sections: for every section identity of a
// kept table and a needed service, the last one received, with sub-tables cut back to the
// last_section_number of a known section received again; and how many changed sections
// each destination slot was counted.
struct Expected {
  std::map<Identity, SectionId> contents;
  std::map<U32, U32> changes;  // destination slot -> changed sections counted
};

Expected expected_from(const std::vector<SectionId>& sections, const std::map<U16, std::vector<U32>>& users) {
  Expected x;
  for (const SectionId& s : sections) {
    const U8 tid = s.table_id;
    if (tid != 0x4E && (tid < 0x50 || tid > 0x5F)) continue;
    auto user = users.find(s.service_id);
    if (user == users.end()) continue;
    const Identity id{tid, s.service_id, s.section_number};
    if (x.contents.count(id)) {
      for (auto j = x.contents.begin(); j != x.contents.end();) {
        const auto& [t, v, n] = j->first;
        j = (t == tid && v == s.service_id && n > s.last_section_number) ? x.contents.erase(j) : std::next(j);
      }
    }
    auto it = x.contents.find(id);
    if (it == x.contents.end() || it->second.crc != s.crc)
      for (U32 dst : user->second) ++x.changes[dst];
    x.contents[id] = s;
  }
  return x;
}

}  // namespace

TEST_F(EitRecvThread, TestdataEndsUpInTheStoreAsTheIndependentDecoderFindsIt) {
  const std::string file = testdata("broadcast-fr-schedule.eit.ts");
  // Output slot 3 takes services 0x401, 0x402 and 0x416 of the input card's stream, output
  // slot 9 takes 0x401 too; 0x407 is listed but disabled, 0x415 nobody lists.
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    set_output_list(3, {record(1, kInSlot, kStream, 0x401, 0), record(1, kInSlot, kStream, 0x402, 1),
                        record(1, kInSlot, kStream, 0x416, 2), record(0, kInSlot, kStream, 0x407, 3)});
    set_output_list(9, {record(1, kInSlot, kStream, 0x401, 0), record(1, kInSlot, kStream + 1, 0x415, 1)});
  }
  const std::map<U16, std::vector<U32>> users = {{0x401, {3, 9}}, {0x402, {3}}, {0x416, {3}}};

  // The file is played twice, then a marker section of its own: once the marker is stored
  // the thread has handled everything before it.
  const TsharkResult tsh = tshark_decode(file);
  ASSERT_TRUE(tsh.ran);
  EXPECT_EQ(tsh.bad_crc, 0u);
  std::vector<SectionId> sections = tsh.sections;
  ASSERT_GT(sections.size(), 1000u);
  const auto once = sections;
  sections.insert(sections.end(), once.begin(), once.end());
  SectionSpec marker_spec;
  marker_spec.table_id = 0x5F;
  marker_spec.service_id = 0x401;
  const Bytes marker = make_section(marker_spec);
  sections.push_back(section_id(marker));
  const Expected want = expected_from(sections, users);
  ASSERT_GT(want.contents.size(), 50u);
  // Whole section bytes from libdvbpsi, by CRC_32.
  std::map<U32, Bytes> bytes_by_crc;
  // libdvbpsi gathers some sections of this capture wrongly (and reports them as bad): its
  // count is not asserted here; tshark's, above, is.
  const DvbpsiResult dvb = dvbpsi_decode(file, 0x12);
  for (const Bytes& b : dvb.sections) bytes_by_crc[section_id(b).crc] = b;
  bytes_by_crc[section_id(marker).crc] = marker;

  start();
  zt_sim::InputCard in = card();
  ASSERT_TRUE(in.load_ts(file));
  ASSERT_EQ(in.play(), static_cast<long>(in.packets().size()));
  ASSERT_EQ(in.play(), static_cast<long>(in.packets().size()));
  zt_sim::InputCard last = card();
  std::vector<zt_sim::InputCard::Packet> marker_packets;
  for (const Unit& u : packetize_one(marker)) {
    zt_sim::InputCard::Packet p;
    std::memcpy(p.data(), u.data() + 8, p.size());
    marker_packets.push_back(p);
  }
  last.set_packets(marker_packets);
  ASSERT_EQ(last.play(), 1);

  const Identity marker_id{0x5F, 0x401, 0};
  EXPECT_TRUE(zt_test::wait_real([&] { return store_contents(kInSlot).count(marker_id) == 1; }));
  const Contents got = store_contents(kInSlot);
  EXPECT_EQ(got.size(), want.contents.size());
  for (const auto& [id, sid] : want.contents) {
    auto it = got.find(id);
    ASSERT_NE(it, got.end()) << "missing table " << int(std::get<0>(id)) << " service " << std::get<1>(id)
                             << " section " << int(std::get<2>(id));
    EXPECT_EQ(section_id(it->second), sid);
    if (bytes_by_crc.count(sid.crc)) {
      EXPECT_EQ(it->second, bytes_by_crc[sid.crc]);
    }
  }
  // Each section was counted once per destination that uses it when it first arrived (the
  // second pass changes nothing), the marker once more.
  for (U32 dst = 0; dst < EIT_SLOT_NUM; ++dst) {
    const U32 n = want.changes.count(dst) ? want.changes.at(dst) : 0;
    EXPECT_EQ(counter(kInSlot, dst), n) << "destination " << dst;
  }
  EXPECT_EQ(want.changes.at(3), want.contents.size());
  EXPECT_GT(want.changes.at(3), want.changes.at(9));
}

TEST_F(EitRecvThread, UnitsFromAnotherAddressAreDropped) {
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    set_output_list(3, {record(1, kInSlot, kStream, 0x401)});
  }
  start();
  zt_sim::InputCard impostor = card(0xC0A80163);  // 192.168.1.99 sends units with slot 4's header
  ASSERT_TRUE(impostor.load_ts(testdata("broadcast-fr-schedule.eit.ts")));
  ASSERT_GT(impostor.play(), 0);
  EXPECT_TRUE(zt_test::wait_real([] { return syslog_has("not the slot's address 192.168.1.15"); }));
  // One line for the burst: the log is rate-limited.
  int lines = 0;
  for (const auto& e : hal::syslog_capture()) lines += e.text.find("dropped") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(store_contents(kInSlot).empty());

  zt_sim::InputCard real = card();  // the card's own address gets through
  ASSERT_TRUE(real.load_ts(testdata("broadcast-fr-schedule.eit.ts")));
  ASSERT_GT(real.play(), 0);
  EXPECT_TRUE(zt_test::wait_real([] { return !store_contents(kInSlot).empty(); }));
}

TEST_F(EitRecvThread, EndsWithinItsTimeOutWhenTheSlotsFunctionTypeBecomes255) {
  start();
  EXPECT_NE(EIT_GetInputEitInfo(kInSlot)->pInputEIT, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  set_card(kInSlot, 255, kInputIp, 4);
  ASSERT_TRUE(zt_test::wait_real([&] { return ctx_->u32Running.load() == 0; }, 5000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_LE(ms.count(), static_cast<long>(EIT_RECV_TIMEOUT_MS) + 500);
  {
    std::lock_guard<std::mutex> lk(eit_input_mutex[kInSlot]);
    EXPECT_EQ(EIT_GetInputEitInfo(kInSlot)->pInputEIT, nullptr);  // the store went with the thread
    EXPECT_EQ(EIT_GetInputEitInfo(kInSlot)->u32InputEITNumber, 0u);
  }
  EXPECT_TRUE(syslog_has("Udp thread(4) is exiting"));
  // The supervisor can start the slot again once its record shows an input card.
  set_card(kInSlot, BHV_INPUT, kInputIp, 4);
  start();
}

// The supervisor and a restart may start a slot at the same time: one thread, never two on
// one context.
TEST_F(EitRecvThread, ConcurrentStartsStartOneThread) {
  constexpr int kCallers = 8;
  std::atomic<int> waiting{kCallers};
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();  // all call at once, as far as can be
      if (EIT_RecvUdpStart(ctx_) == 0) started.fetch_add(1);
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(started.load(), 1);
  ASSERT_TRUE(zt_test::wait_real([&] { return ctx_->u32Bound.load() == 1; }));
}

TEST_F(EitRecvThread, FollowsAChangeOfTheOwnAddress) {
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    set_output_list(3, {record(1, kInSlot, kStream, 0x401)});
  }
  start();
  const U32 new_ip = 0xC0A8011C;  // 192.168.1.28
  Resource_setSelfIpAddr(new_ip);
  zt_sim::InputCard in = card();
  in.set_eitcard_addr(new_ip);
  ASSERT_TRUE(in.load_ts(testdata("broadcast-fr-schedule.eit.ts")));
  // Units sent before the thread has moved are lost; the card keeps playing until some land.
  EXPECT_TRUE(zt_test::wait_real(
      [&] {
        in.play();
        return !store_contents(kInSlot).empty();
      },
      10000));
}

TEST_F(EitRecvThread, WaitsForTheEndOfABuildWithoutSpinning) {
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    set_output_list(3, {record(1, kInSlot, kStream, 0x401)});
  }
  start();
  EIT_SetConstructBusyFlag(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(EIT_RECV_TIMEOUT_MS + 100));  // the thread is waiting now
  clockid_t cpu;
  ASSERT_EQ(pthread_getcpuclockid(ctx_->tThread, &cpu), 0);
  auto cpu_ms = [&] {
    timespec ts{};
    clock_gettime(cpu, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  };
  const double before = cpu_ms();
  zt_sim::InputCard in = card();
  ASSERT_TRUE(in.load_ts(testdata("broadcast-fr-schedule.eit.ts")));
  ASSERT_GT(in.play(), 0);  // the datagrams wait in the socket
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(cpu_ms() - before, 50.0);
  EXPECT_TRUE(store_contents(kInSlot).empty());
  EIT_SetConstructBusyFlag(0);
  EXPECT_TRUE(zt_test::wait_real([] { return !store_contents(kInSlot).empty(); }));
}

// For ThreadSanitizer: the receive thread stores while a build-like reader walks the store
// and the front ends switch records and replace lists.
TEST_F(EitRecvThread, ReceiveThreadStoreReaderAndRecordWriterTogether) {
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    set_output_list(3, {record(1, kInSlot, kStream, 0x401), record(1, kInSlot, kStream, 0x402)});
  }
  start();
  std::atomic<bool> done{false};
  zt_sim::InputCard in = card(kInputIp, 20000);
  ASSERT_TRUE(in.load_ts(testdata("broadcast-fr-schedule.eit.ts")));
  std::thread player([&] {
    while (!done.load()) in.play();
  });
  std::atomic<unsigned long> read_bytes{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::lock_guard<std::mutex> lk(eit_input_mutex[kInSlot]);
      const InputEITInfo* st = EIT_GetInputEitInfo(kInSlot);
      for (U32 i = 0; i < st->u32InputEITNumber; ++i) {
        const Input_EIT& e = st->pInputEIT[i];
        if (e.u8Used != 1) continue;
        EXPECT_EQ(e.u8Updating, 0);
        EXPECT_EQ(eit_section::section_length(e.pu8Section) + 3u, e.u16Length);
        read_bytes += e.u16Length;
      }
    }
  });
  std::thread writer([&] {
    for (int round = 0; !done.load(); ++round) {
      {
        std::lock_guard<std::mutex> lk(eit_setting_mutex);
        if (round % 2)
          EIT_GetOutputEitInfo(3)->pOutputEIT[1].u8Enable ^= 1;
        else
          set_output_list(3, {record(1, kInSlot, kStream, 0x401), record(round % 4 ? 1 : 0, kInSlot, kStream, 0x402),
                              record(1, kInSlot, kStream, 0x416)});
        U32 copy[EIT_SLOT_NUM][EIT_SLOT_NUM];
        EIT_GetEitEventFdCount(copy);
        EIT_ClearEitEventFdCount(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  done.store(true);
  in.stop();
  player.join();
  reader.join();
  writer.join();
  EXPECT_GT(read_bytes.load(), 0u);
}

// Every section of the real files, in order, as the independent decoder gathers it: packed
// sections, tails before the pointer target and headers split across packets included.
TEST(EitFilterOnBroadcastData, DeliversEverySectionTheDecoderFinds) {
  for (const char* name : {"broadcast-fr-schedule.eit.ts", "broadcast-fr-iso6937.eit.ts"}) {
    SCOPED_TRACE(name);
    const std::string file = testdata(name);
    zt_sim::InputCard::Config c;
    c.slot = kInSlot;
    c.stream = kStream;
    zt_sim::InputCard in(c);
    ASSERT_TRUE(in.load_ts(file));
    auto ctx = std::make_unique<EITSection>();
    std::vector<Bytes> got;
    for (size_t i = 0; i < in.packets().size(); ++i) {
      const zt_sim::InputCard::Unit u = in.unit(i);
      for (;;) {
        EITSectionKey key{};
        EIT_Filter(u.data(), ctx.get(), &key);
        if (!ctx->u8Complete) break;
        ctx->u8Complete = 0;
        got.emplace_back(ctx->aru8Section, ctx->aru8Section + ctx->u16ReceivedLength);
        if (ctx->u16ResumePos == 0) {
          EIT_ResetSection(ctx.get());
          break;
        }
      }
    }
    std::vector<SectionId> got_ids;
    for (const Bytes& b : got) got_ids.push_back(section_id(b));
    const TsharkResult tsh = tshark_decode(file);
    ASSERT_TRUE(tsh.ran);
    EXPECT_EQ(tsh.bad_crc, 0u);
    const std::vector<SectionId>& want = tsh.sections;
    ASSERT_GT(want.size(), 300u);
    EXPECT_EQ(got_ids.size(), want.size());
    EXPECT_TRUE(got_ids == want);
    // libdvbpsi loses some sections of this capture (it gathers them wrongly and reports them
    // as bad, while tshark verifies every CRC_32 as good); those it finds are found here, in
    // order and byte for byte.
    const DvbpsiResult gathered = dvbpsi_decode(file, 0x12);
    size_t k = 0;
    for (const Bytes& b : gathered.sections) {
      while (k < got.size() && got[k] != b) ++k;
      ASSERT_LT(k, got.size()) << "libdvbpsi section not found";
    }
  }
}
