// libdvbpsi as the oracle of the section tests: the raw sections its demultiplexer gathers
// from a packet sequence, and its decoded PAT, PMT, CAT and SDT.
#pragma once
extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/cat.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/bat.h>
}

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ts_build.h"

namespace oracle {

using tsb::Bytes;
using tsb::Packet;

// The PID is 13 bits wide; the upper 3 bits of byte 1 are flags and must be masked off. Example:
// 0x40 0x11 gives 0x0011.
inline uint16_t PidOf(const Packet& p) { return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]); }

// Distinct raw sections of one PID, in the order first seen.
inline std::vector<Bytes> RawSections(const std::vector<Packet>& packets, uint16_t pid) {
  // out keeps the order of arrival, seen tells whether the same bytes came before. Both are
  // needed, as a set alone would sort the sections.
  struct Ctx {
    std::vector<Bytes> out;
    std::set<Bytes> seen;
  } ctx;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  // The library takes plain function pointers, so the callback cannot capture ctx and gets it
  // through p_sys.
  h->p_sys = &ctx;
  // A bare decoder without a table type: it gathers sections of up to 4096 bytes and hands them
  // over undecoded.
  h->p_decoder = static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(
      [](dvbpsi_t* d, dvbpsi_psi_section_t* s) {
        auto* c = static_cast<Ctx*>(d->p_sys);
        for (dvbpsi_psi_section_t* p = s; p != nullptr; p = p->p_next) {
          // i_length is the section_length field, which leaves out the first 3 bytes of the
          // section.
          Bytes b(p->p_data, p->p_data + p->i_length + 3);
          if (c->seen.insert(b).second) c->out.push_back(b);
        }
        // The callback owns the section list. The bytes were copied above, so the list can go
        // here.
        dvbpsi_DeletePSISections(s);
      },
      4096, true, sizeof(dvbpsi_decoder_t)));
  // Each packet is copied, because the library takes a non-const pointer and the caller's sequence
  // is const.
  for (Packet p : packets)
    if (PidOf(p) == pid) dvbpsi_packet_push(h, p.data());
  // This decoder was set up by hand and not by an attach call, so it is also freed by hand, and
  // the pointer is cleared before the handle is deleted.
  dvbpsi_decoder_delete(h->p_decoder);
  h->p_decoder = nullptr;
  dvbpsi_delete(h);
  return ctx.out;
}

struct Ca {
  uint16_t sysid, pid;
  bool operator==(const Ca&) const = default;
};
// A CA descriptor needs 4 bytes for system id and PID; shorter ones are left out and private data
// after them is ignored. Example: 0B 00 FF F0 gives system 0x0B00 and PID 0x1FF0.
inline std::vector<Ca> CaOf(dvbpsi_descriptor_t* d) {
  std::vector<Ca> v;
  for (; d != nullptr; d = d->p_next)
    if (d->i_tag == 0x09 && d->i_length >= 4)
      v.push_back({static_cast<uint16_t>(d->p_data[0] << 8 | d->p_data[1]),
                   static_cast<uint16_t>((d->p_data[2] & 0x1F) << 8 | d->p_data[3])});
  return v;
}
// Puts tag, length and body of each descriptor back together in list order, so the result can be
// compared byte by byte with a descriptor loop.
inline Bytes LoopOf(dvbpsi_descriptor_t* d) {
  Bytes b;
  for (; d != nullptr; d = d->p_next) {
    b.push_back(d->i_tag);
    b.push_back(d->i_length);
    b.insert(b.end(), d->p_data, d->p_data + d->i_length);
  }
  return b;
}

struct Pat {
  uint16_t tsid = 0;
  uint8_t version = 0;
  std::vector<std::pair<uint16_t, uint16_t>> programs;  // program 0 left out
};
struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes loop;
  std::vector<Ca> ca;
};
// loop holds all programme descriptors as bytes; ca repeats the CA ones among them in decoded
// form.
struct Pmt {
  uint16_t program = 0, pcr = 0;
  uint8_t version = 0;
  Bytes loop;
  std::vector<Ca> ca;
  std::vector<Es> es;
};
// type, provider and name have meaning when has_service_descriptor is set; otherwise they stay at
// their defaults. other holds the remaining descriptors with their headers.
struct Service {
  uint16_t sid;
  bool schedule, present, free_ca;
  uint8_t running;
  uint8_t type = 0;
  std::string provider, name;
  bool has_service_descriptor = false;
  Bytes other;
};
struct Sdt {
  uint16_t tsid = 0, onid = 0;
  uint8_t version = 0;
  std::vector<Service> services;
};

struct BatTs {
  uint16_t tsid, onid;
  Bytes loop;
  bool operator==(const BatTs&) const = default;
};
struct Bat {
  uint16_t bouquet = 0;
  uint8_t version = 0;
  Bytes loop;
  std::vector<BatTs> ts;
};

// The BATs on PID 0x11, by bouquet id.
inline std::map<uint16_t, Bat> DecodeBats(const std::vector<Packet>& packets) {
  // The demultiplexer calls the first callback for each new table id and extension, which attaches
  // a BAT decoder of its own for each bouquet. The second callback runs for a finished table and
  // stores it by bouquet id, so a later version replaces the earlier one.
  std::map<uint16_t, Bat> out;
  dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_AttachDemux(
      h,
      [](dvbpsi_t* d, uint8_t tid, uint16_t ext, void* priv) {
        // PID 0x11 also carries the SDT, which gets no decoder here.
        if (tid != 0x4A) return;
        dvbpsi_bat_attach(
            d, tid, ext,
            [](void* priv2, dvbpsi_bat_t* b) {
              Bat x{b->i_extension, b->i_version, LoopOf(b->p_first_descriptor), {}};
              for (dvbpsi_bat_ts_t* t = b->p_first_ts; t != nullptr; t = t->p_next)
                x.ts.push_back({t->i_ts_id, t->i_orig_network_id, LoopOf(t->p_first_descriptor)});
              (*static_cast<std::map<uint16_t, Bat>*>(priv2))[x.bouquet] = x;
              dvbpsi_bat_delete(b);
            },
            priv);
      },
      &out);
  for (Packet p : packets)
    if (PidOf(p) == 0x11) dvbpsi_packet_push(h, p.data());
  dvbpsi_DetachDemux(h);
  dvbpsi_delete(h);
  return out;
}

// Tables decoded from a packet sequence (the last complete version of each).
struct Decoded {
  Pat pat;
  std::map<uint16_t, Pmt> pmts;  // by program number
  std::vector<Ca> cat;
  // Tells a CAT without CA descriptors from no CAT at all, as cat is empty in both cases.
  bool has_cat = false;
  Sdt sdt;
  bool has_sdt = false;
};

// The PAT has to be decoded first, since its programmes supply the PMT PIDs for the loop after it.
// Each table then gets its own handle and its own pass over the packets.
inline Decoded Decode(const std::vector<Packet>& packets) {
  Decoded out;
  dvbpsi_t* pat_h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(
      pat_h,
      [](void* priv, dvbpsi_pat_t* p) {
        auto* o = static_cast<Decoded*>(priv);
        // Assigns the whole record, so programmes of an earlier PAT version do not remain.
        o->pat = {p->i_ts_id, p->i_version, {}};
        for (dvbpsi_pat_program_t* pr = p->p_first_program; pr != nullptr; pr = pr->p_next)
          if (pr->i_number != 0) o->pat.programs.emplace_back(pr->i_number, pr->i_pid);
        dvbpsi_pat_delete(p);
      },
      &out);
  for (Packet p : packets)
    if (PidOf(p) == 0) dvbpsi_packet_push(pat_h, p.data());
  dvbpsi_pat_detach(pat_h);
  dvbpsi_delete(pat_h);

  // Without a PAT this list is empty and no PMT is decoded, even if the packets contain some.
  for (auto [program, pmt_pid] : out.pat.programs) {
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    // The decoder is bound to one programme number, so programmes that share a PMT PID are still
    // kept apart.
    dvbpsi_pmt_attach(
        h, program,
        [](void* priv, dvbpsi_pmt_t* p) {
          auto* o = static_cast<Decoded*>(priv);
          Pmt m;
          m.program = p->i_program_number;
          m.pcr = p->i_pcr_pid;
          m.version = p->i_version;
          m.loop = LoopOf(p->p_first_descriptor);
          m.ca = CaOf(p->p_first_descriptor);
          for (dvbpsi_pmt_es_t* e = p->p_first_es; e != nullptr; e = e->p_next)
            m.es.push_back({e->i_type, e->i_pid, LoopOf(e->p_first_descriptor), CaOf(e->p_first_descriptor)});
          o->pmts[m.program] = m;
          dvbpsi_pmt_delete(p);
        },
        &out);
    for (Packet p : packets)
      if (PidOf(p) == pmt_pid) dvbpsi_packet_push(h, p.data());
    dvbpsi_pmt_detach(h);
    dvbpsi_delete(h);
  }

  dvbpsi_t* cat_h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  dvbpsi_cat_attach(
      cat_h,
      [](void* priv, dvbpsi_cat_t* c) {
        auto* o = static_cast<Decoded*>(priv);
        o->cat = CaOf(c->p_first_descriptor);
        o->has_cat = true;
        dvbpsi_cat_delete(c);
      },
      &out);
  for (Packet p : packets)
    if (PidOf(p) == 1) dvbpsi_packet_push(cat_h, p.data());
  dvbpsi_cat_detach(cat_h);
  dvbpsi_delete(cat_h);

  dvbpsi_t* sdt_h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  sdt_h->p_sys = &out;
  dvbpsi_AttachDemux(
      sdt_h,
      [](dvbpsi_t* h, uint8_t tid, uint16_t ext, void* priv) {
        // Keeps to the SDT of the actual transport stream; BATs and SDTs of other streams on the
        // same PID get no decoder.
        if (tid != 0x42) return;
        dvbpsi_sdt_attach(
            h, tid, ext,
            [](void* priv2, dvbpsi_sdt_t* s) {
              auto* o = static_cast<Decoded*>(priv2);
              o->has_sdt = true;
              // For an SDT the table extension is the transport stream id.
              o->sdt = {s->i_extension, s->i_network_id, s->i_version, {}};
              for (dvbpsi_sdt_service_t* sv = s->p_first_service; sv != nullptr; sv = sv->p_next) {
                Service x{sv->i_service_id, sv->b_eit_schedule, sv->b_eit_present, sv->b_free_ca,
                          sv->i_running_status};
                for (dvbpsi_descriptor_t* d = sv->p_first_descriptor; d != nullptr; d = d->p_next) {
                  // Three bytes are the least a service descriptor can have: the type and two name
                  // lengths of 0.
                  if (d->i_tag == 0x48 && d->i_length >= 3) {
                    const uint8_t* b = d->p_data;
                    x.type = b[0];
                    x.provider.assign(reinterpret_cast<const char*>(b + 2), b[1]);
                    // The second length sits right behind the provider name. Example: with "Prov"
                    // b[1] is 4, so the name's length is b[6] and its text starts at b + 7.
                    x.name.assign(reinterpret_cast<const char*>(b + 3 + b[1]), b[2 + b[1]]);
                    x.has_service_descriptor = true;
                  } else {
                    // A 0x48 descriptor of fewer than 3 bytes also ends up here and is kept as raw
                    // bytes.
                    x.other.push_back(d->i_tag);
                    x.other.push_back(d->i_length);
                    x.other.insert(x.other.end(), d->p_data, d->p_data + d->i_length);
                  }
                }
                o->sdt.services.push_back(x);
              }
              dvbpsi_sdt_delete(s);
            },
            priv);
      },
      &out);
  for (Packet p : packets)
    if (PidOf(p) == 0x11) dvbpsi_packet_push(sdt_h, p.data());
  // The demultiplexer and the decoders attached to it are released before the handle they belong
  // to.
  dvbpsi_DetachDemux(sdt_h);
  dvbpsi_delete(sdt_h);
  return out;
}

}  // namespace oracle
