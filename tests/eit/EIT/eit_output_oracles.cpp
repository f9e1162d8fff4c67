/*
 * Reads a TS file in two independent ways. For libdvbpsi, the packets of one PID are pushed into a
 * section decoder whose callbacks reach the result through the handle's p_sys. For tshark, the
 * program runs once over the whole file and its text output, one row per packet, is reduced to
 * counts.
 */
#include "sandbox.h"
#include "eit_output_oracles.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
}

namespace eit_test {

namespace {

struct Sink {
  DvbpsiResult* out;
};

// Lower levels are more severe, so this keeps errors and warnings and drops debug output.
void on_message(dvbpsi_t* handle, const dvbpsi_msg_level_t level, const char* msg) {
  if (level > DVBPSI_MSG_WARN) return;
  static_cast<Sink*>(handle->p_sys)->out->errors.emplace_back(msg);
}

void on_sections(dvbpsi_t* handle, dvbpsi_psi_section_t* section) {
  DvbpsiResult* out = static_cast<Sink*>(handle->p_sys)->out;
  for (dvbpsi_psi_section_t* s = section; s != nullptr; s = s->p_next) {
    if (s->b_syntax_indicator && !dvbpsi_ValidPSISection(s)) {
      ++out->bad_crc;
      continue;
    }
    // i_length counts the bytes after the length field, and 3 bytes come before them: a length of
    // 15 gives 18 bytes.
    out->sections.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  }
  // The callback owns the chain and frees it whole, after the bytes are copied.
  dvbpsi_DeletePSISections(section);
}

}  // namespace

DvbpsiResult dvbpsi_decode(const std::string& ts_file, uint16_t pid) {
  DvbpsiResult out;
  Sink sink{&out};
  dvbpsi_t* handle = dvbpsi_new(on_message, DVBPSI_MSG_WARN);
  if (handle == nullptr) {
    out.errors.emplace_back("dvbpsi_new failed");
    return out;
  }
  handle->p_sys = &sink;
  handle->p_decoder =
      static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(on_sections, 4096, true, sizeof(dvbpsi_decoder_t)));
  std::ifstream f(ts_file, std::ios::binary);
  uint8_t packet[188];
  // An incomplete packet at the end of the file fails the read and is ignored.
  while (f.read(reinterpret_cast<char*>(packet), sizeof packet))
    if (((packet[1] & 0x1F) << 8 | packet[2]) == pid) dvbpsi_packet_push(handle, packet);
  dvbpsi_decoder_delete(handle->p_decoder);
  handle->p_decoder = nullptr;
  dvbpsi_delete(handle);
  return out;
}

TsharkResult tshark_check(const std::string& ts_file) {
  TsharkResult r;
  std::string text;
  if (!zt_test::run_program({"/usr/bin/tshark", "-r", ts_file, "-o", "mpeg_sect.verify_crc:TRUE", "-T", "fields", "-E",
            "occurrence=a", "-E", "aggregator=,", "-e", "frame.number", "-e", "mp2t.cc.drop", "-e",
            "mpeg_sect.crc.status"},
           text))
    return r;
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream cols(line);
    std::string frame, drop, crc;
    std::getline(cols, frame, '\t');
    std::getline(cols, drop, '\t');
    std::getline(cols, crc, '\t');
    if (frame.empty()) continue;
    ++r.packets;
    if (!drop.empty()) ++r.cc_drops;
    // One packet can complete several sections: "1,1" counts two good ones, and an empty column
    // counts none.
    std::stringstream statuses(crc);
    std::string st;
    while (std::getline(statuses, st, ',')) {
      if (st == "1")
        ++r.good;
      else if (!st.empty())
        ++r.bad;
    }
  }
  r.ran = r.packets > 0;
  return r;
}

}  // namespace eit_test
