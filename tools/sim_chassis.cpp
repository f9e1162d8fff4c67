// sim_chassis: the chassis around one eitcard on this machine, for scripts/run.
//  - a backboard: the UART link on a pty at the card's device path in the sandbox (time, slot
//    map, addresses), ZOVudi on 192.168.1.10 (the card's record in; plug bitmap, the cards'
//    records and its own record out);
//  - an input card playing the EIT of a transport-stream file in a loop, paced in real time;
//  - an output card with the EIT services of that file mapped onto its programmes: it sends its
//    list (0x116), asks for a rebuild (0x117) once the input has been played through, answers
//    the card's request for the list and captures what arrives, one .ts file per channel.
// The chassis network is mapped onto a free loopback /16, written to the ready file with the
// sandbox's paths, so that eitcard can be started on the same network. Runs until SIGINT or
// SIGTERM, then prints a summary.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backboard.h"
#include "chassis_records.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "input_card.h"
#include "output_card_peer.h"
#include "phy/mdio_phy.h"
#include "ts_sections.h"
#include "zovudi_peer.h"

namespace {

std::atomic<bool> g_quit{false};
void on_signal(int) { g_quit = true; }

struct Options {
  std::string input;
  std::string capture;
  std::string ready;
  uint8_t eit_slot = 0;
  uint8_t input_slot = 1;
  uint8_t output_slot = 2;
  unsigned programmes = 4;
  unsigned channels = 2;
  double pass_seconds = 8;  // one pass through the input file
};

void usage() {
  fprintf(stderr,
          "usage: sim_chassis --input FILE --capture DIR --ready FILE [--eit-slot N] [--programmes N]\n"
          "                   [--channels N] [--pass-seconds S]\n");
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--input" && next(v)) o.input = v;
    else if (a == "--capture" && next(v)) o.capture = v;
    else if (a == "--ready" && next(v)) o.ready = v;
    else if (a == "--eit-slot" && next(v)) o.eit_slot = uint8_t(std::stoul(v));
    else if (a == "--programmes" && next(v)) o.programmes = unsigned(std::stoul(v));
    else if (a == "--channels" && next(v)) o.channels = unsigned(std::stoul(v));
    else if (a == "--pass-seconds" && next(v)) o.pass_seconds = std::stod(v);
    else return false;
  }
  if (o.input.empty() || o.capture.empty() || o.ready.empty() || o.channels == 0) return false;
  // The input and output cards take the next free slots after the EIT card's.
  o.input_slot = uint8_t((o.eit_slot + 1) % 16);
  o.output_slot = uint8_t((o.eit_slot + 2) % 16);
  return true;
}

std::string hex(uint16_t v) {
  char b[8];
  snprintf(b, sizeof b, "0x%04x", v);
  return b;
}

// What one output channel's capture holds.
struct ChannelReport {
  uint64_t packets = 0;
  uint64_t sections = 0;
  uint64_t crc_bad = 0;
  std::set<uint16_t> services;
  std::set<uint8_t> tables;
};

ChannelReport read_capture(const std::string& file) {
  ChannelReport r;
  const auto packets = zt_sim::read_ts_pid(file, 0x12);
  r.packets = packets.size();
  zt_sim::SectionCollector c;
  for (const auto& p : packets) {
    c.push(p.data());
    for (const auto& s : c.take()) {
      // Filler units carry empty sections of the tables for other streams; count EIT proper.
      if (s.bytes.size() < 18 || s.bytes[0] == 0x4F || s.bytes[0] == 0x60) continue;
      ++r.sections;
      if (!s.crc_ok) ++r.crc_bad;
      r.services.insert(uint16_t(s.bytes[3] << 8 | s.bytes[4]));
      r.tables.insert(s.bytes[0]);
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    usage();
    return 2;
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);

  const uint8_t net = zt_sim::claim_loopback_net();

  // The input: the file's EIT packets and the services that have present/following sections.
  zt_sim::InputCard::Config ic;
  ic.slot = o.input_slot;
  ic.card_addr = zt_sim::card_addr(o.input_slot);
  ic.eitcard_addr = zt_sim::card_addr(o.eit_slot);
  ic.stream = 0;
  zt_sim::InputCard input(ic);
  if (!input.load_ts(o.input) || input.packets().empty()) {
    fprintf(stderr, "sim_chassis: %s holds no EIT packets (PID 0x12)\n", o.input.c_str());
    return 1;
  }
  const double pass_s = o.pass_seconds > 0 ? o.pass_seconds : 8;
  const auto services = zt_sim::eit_actual_services(zt_sim::read_ts_pid(o.input, 0x12));
  if (services.empty()) {
    fprintf(stderr, "sim_chassis: %s has no present/following EIT of its own stream\n", o.input.c_str());
    return 1;
  }
  // Each service becomes one programme of the output card, the channels taken in turn, with
  // new ids so that the rewrite shows in the output.
  std::vector<zt_sim::Programme> programmes;
  for (unsigned i = 0; i < services.size() && i < o.programmes; ++i) {
    zt_sim::Programme p;
    p.source_slot = o.input_slot;
    p.source_stream = ic.stream;
    p.old_service_id = services[i].service_id;
    p.output_slot = o.output_slot;
    p.channel = uint16_t(i % o.channels);
    p.program_id = uint16_t(i + 1);
    p.service_id = uint16_t(0x1001 + i);
    p.transport_stream_id = uint16_t(0x0201 + p.channel);
    p.original_network_id = services[i].original_network_id;
    p.version = 1;
    p.name = "Programme " + std::to_string(i + 1);
    p.provider = "sim";
    programmes.push_back(p);
  }

  zt_sim::OutputCardPeer::Config oc;
  oc.slot = o.output_slot;
  oc.eit_slot = o.eit_slot;
  oc.eit_addr = zt_sim::card_addr(o.eit_slot);
  oc.channels = uint16_t(o.channels);
  oc.programmes = programmes;
  oc.capture_dir = o.capture;
  zt_sim::OutputCardPeer output(oc);

  zt_sim::CardRecord inRec;
  inRec.slot = o.input_slot;
  inRec.board_type = zt_sim::kBoardReceiverCS2;
  inRec.function_type = zt_sim::kFunctionInput;
  inRec.ip = ic.card_addr;
  inRec.input_channels = 1;
  inRec.eit_enable = 1;
  inRec.descriptor = "SIM-INPUT";

  zt_sim::Backboard::Config bc;
  bc.eit_slot = o.eit_slot;
  bc.cards = {inRec, output.record()};
  zt_sim::Backboard backboard(bc);

  // The card's temperature sensor reads 46 degrees.
  {
    const std::string xadc = hal::path("/sys/bus/iio/devices/iio:device0/in_temp0_raw");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(xadc).parent_path(), ec);
    std::ofstream(xadc) << "2600\n";
  }
  if (!backboard.start(hal::path(zt_sim::kCardUartPath))) {
    fprintf(stderr, "sim_chassis: the backboard cannot start (pty or 192.168.1.10:8000)\n");
    return 1;
  }
  if (!output.start()) {
    fprintf(stderr, "sim_chassis: the output card cannot start\n");
    return 1;
  }

  printf("chassis: network 192.168.0.0/16 on 127.%u.0.0/16; backboard 192.168.1.10\n", unsigned(net));
  printf("chassis: eitcard slot %u (192.168.1.%u), input card slot %u, output card slot %u (%u channels)\n",
         unsigned(o.eit_slot), 11u + o.eit_slot, unsigned(o.input_slot), unsigned(o.output_slot), o.channels);
  printf("chassis: input %s: %zu EIT packets, %zu services with present/following EIT\n", o.input.c_str(),
         input.packets().size(), services.size());
  for (const auto& p : programmes)
    printf("chassis:   service %s -> output channel %u: service %s, ts %s, network %s\n",
           hex(p.old_service_id).c_str(), unsigned(p.channel), hex(p.service_id).c_str(),
           hex(p.transport_stream_id).c_str(), hex(p.original_network_id).c_str());
  fflush(stdout);
  {
    // The card's Ethernet cable is plugged: its link reads up from the start.
    zt_sim::mdio::write_operstate(true);
    std::ofstream ready(o.ready + ".tmp");
    ready << "CARD_NET=" << unsigned(net) << "\n";
  }
  std::rename((o.ready + ".tmp").c_str(), o.ready.c_str());

  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

  // The input card plays the file again and again; after the first whole pass that follows the
  // output list, the output card asks for a rebuild.
  std::atomic<unsigned> passes{0};
  std::atomic<uint64_t> units{0};
  std::atomic<bool> listed{false};
  std::atomic<bool> evented{false};
  std::atomic<bool> stop_input{false};
  zt_sim::InputCard::Config pc = ic;
  pc.units_per_second = double(input.packets().size()) / pass_s;
  zt_sim::InputCard player(pc);
  player.set_packets(input.packets());
  std::thread playing([&] {
    while (!stop_input) {
      const bool after_list = listed.load();
      const long sent = player.play();
      if (sent < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        continue;
      }
      units += uint64_t(sent);
      if (!stop_input) ++passes;
      if (after_list && !evented && !stop_input && output.send_event()) {
        evented = true;
        printf("[%5.1f s] output card slot %u asked eitcard to rebuild its EIT (0x117)\n", elapsed(),
               unsigned(o.output_slot));
        fflush(stdout);
      }
    }
  });

  bool announced_records = false;
  bool announced_eit = false;
  double next_progress = 5;
  while (!g_quit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!announced_records && backboard.pushes() > 0) {
      announced_records = true;
      printf("[%5.1f s] backboard: eitcard's record in (%s); plug bitmap and records sent\n", elapsed(),
             zt_sim::read_resource(backboard.card_record()).descriptor.c_str());
      fflush(stdout);
    }
    if (announced_records && !listed) {
      if (output.send_list()) {
        listed = true;
        printf("[%5.1f s] output card slot %u sent its list of %zu programmes (0x116)\n", elapsed(),
               unsigned(o.output_slot), programmes.size());
        fflush(stdout);
      }
    }
    if (!announced_eit && output.capture().stats().units > 0) {
      announced_eit = true;
      printf("[%5.1f s] output card slot %u: EIT from eitcard is arriving\n", elapsed(), unsigned(o.output_slot));
      fflush(stdout);
    }
    if (elapsed() >= next_progress) {
      next_progress += 5;
      std::string line;
      const auto pk = output.capture().packets();
      for (unsigned ch = 0; ch < o.channels; ++ch) {
        const auto it = pk.find(uint16_t(ch));
        const uint64_t n = it == pk.end() ? 0 : it->second;
        line += " ch" + std::to_string(ch) + " " + std::to_string(n / 7) + " datagrams";
      }
      printf("[%5.1f s] input: %llu units in %u passes | output:%s | list requests from eitcard %u\n", elapsed(),
             static_cast<unsigned long long>(units.load()), passes.load(), line.c_str(), output.list_requests());
      fflush(stdout);
    }
  }

  stop_input = true;
  player.stop();
  playing.join();
  output.stop();
  backboard.stop();

  printf("\nsummary after %.0f s\n", elapsed());
  const auto sent_sections = [&] {
    zt_sim::SectionCollector c;
    uint64_t n = 0;
    for (const auto& p : input.packets()) {
      c.push(p.data());
      n += c.take().size();
    }
    return n;
  }();
  printf("  input card slot %u: %u passes of %zu EIT packets (%llu sections each), %llu units sent\n",
         unsigned(o.input_slot), passes.load(), input.packets().size(),
         static_cast<unsigned long long>(sent_sections), static_cast<unsigned long long>(units.load()));
  printf("  backboard: eitcard's record %s, %u record pushes, %zu system reports, %zu UART requests\n",
         backboard.card_record().empty() ? "never came" : "received", backboard.pushes(),
         [&] {
           size_t n = 0;
           for (const auto& r : backboard.peer().received()) n += r.valid && r.frame.cmd == 0x0206;
           return n;
         }(),
         backboard.uart().requests().size());
  const auto stats = output.capture().stats();
  printf("  output card slot %u: %llu datagrams, %llu units (%llu filler), %llu bad\n", unsigned(o.output_slot),
         static_cast<unsigned long long>(stats.datagrams), static_cast<unsigned long long>(stats.units),
         static_cast<unsigned long long>(stats.filler_units),
         static_cast<unsigned long long>(stats.bad_datagrams + stats.bad_units));
  const auto pf_gaps = output.capture().longest_pf_gap_us();
  for (unsigned ch = 0; ch < o.channels; ++ch) {
    const std::string file = output.capture().file_of(uint16_t(ch));
    const ChannelReport r = read_capture(file);
    std::string sids, tids;
    for (uint16_t s : r.services) sids += (sids.empty() ? "" : ",") + hex(s);
    for (uint8_t t : r.tables) {
      char b[8];
      snprintf(b, sizeof b, "0x%02x", t);
      tids += (tids.empty() ? "" : ",") + std::string(b);
    }
    printf("  channel %u: %llu datagrams, %llu EIT sections received (%llu CRC errors), services %s, tables %s\n",
           ch, static_cast<unsigned long long>(r.packets / 7), static_cast<unsigned long long>(r.sections),
           static_cast<unsigned long long>(r.crc_bad), sids.empty() ? "-" : sids.c_str(),
           tids.empty() ? "-" : tids.c_str());
    const auto gap = pf_gaps.find(uint16_t(ch));
    if (gap != pf_gaps.end())
      printf("    longest interval between present/following datagrams: %.2f s\n", gap->second / 1e6);
    else
      printf("    longest interval between present/following datagrams: - (fewer than two)\n");
    printf("    %s\n", file.c_str());
  }
  return 0;
}
