#include "eit_oracles.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sandbox.h"

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
}

namespace eit_test {

namespace {

// libdvbpsi checks the CRC_32 of a gathered section itself and drops a bad one before the
// section callback sees it; its error message is the only trace, so that is what is counted.
void on_message(dvbpsi_t* handle, const dvbpsi_msg_level_t level, const char* msg) {
  if (level > DVBPSI_MSG_WARN) return;
  auto* out = static_cast<DvbpsiResult*>(handle->p_sys);
  out->errors.emplace_back(msg);
  if (std::strstr(msg, "Bad CRC_32") != nullptr) ++out->bad_crc;
}

void on_sections(dvbpsi_t* handle, dvbpsi_psi_section_t* section) {
  auto* out = static_cast<DvbpsiResult*>(handle->p_sys);
  for (dvbpsi_psi_section_t* s = section; s != nullptr; s = s->p_next) {
    if (!s->b_syntax_indicator) continue;  // no CRC_32 to check, and no EIT
    if (!dvbpsi_ValidPSISection(s)) {  // should the library hand one over after all
      ++out->bad_crc;
      continue;
    }
    out->sections.emplace_back(s->p_data, s->p_data + s->i_length + 3);
  }
  dvbpsi_DeletePSISections(section);
}

// The value of attribute name in one PDML line, "" when absent.
std::string attribute(const std::string& line, const char* name) {
  const std::string key = std::string(" ") + name + "=\"";
  const size_t at = line.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  const size_t to = line.find('"', from);
  return to == std::string::npos ? "" : line.substr(from, to - from);
}

}  // namespace

SectionId section_id(const std::vector<uint8_t>& s) {
  SectionId id{};
  id.table_id = s[0];
  id.service_id = static_cast<uint16_t>(s[3] << 8 | s[4]);
  id.section_number = s[6];
  id.last_section_number = s[7];
  id.length = static_cast<uint32_t>(s.size());
  const size_t n = s.size();
  id.crc = static_cast<uint32_t>(s[n - 4]) << 24 | static_cast<uint32_t>(s[n - 3]) << 16 |
           static_cast<uint32_t>(s[n - 2]) << 8 | s[n - 1];
  return id;
}

DvbpsiResult dvbpsi_decode(const std::string& ts_file, uint16_t pid) {
  DvbpsiResult out;
  dvbpsi_t* handle = dvbpsi_new(on_message, DVBPSI_MSG_WARN);
  if (handle == nullptr) {
    out.errors.emplace_back("dvbpsi_new failed");
    return out;
  }
  handle->p_sys = &out;
  handle->p_decoder =
      static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(on_sections, 4096, true, sizeof(dvbpsi_decoder_t)));
  std::ifstream f(ts_file, std::ios::binary);
  uint8_t packet[188];
  while (f.read(reinterpret_cast<char*>(packet), sizeof packet))
    if (((packet[1] & 0x1F) << 8 | packet[2]) == pid) dvbpsi_packet_push(handle, packet);
  dvbpsi_decoder_delete(handle->p_decoder);
  handle->p_decoder = nullptr;
  dvbpsi_delete(handle);
  return out;
}

TsharkResult tshark_decode(const std::string& ts_file) {
  TsharkResult r;
  std::string text;
  if (!zt_test::run_program({"/usr/bin/tshark", "-r", ts_file, "-o", "mpeg_sect.verify_crc:TRUE", "-T", "pdml"}, text))
    return r;
  // One PDML line per element. Each EIT section is one dvb_eit element holding its fields;
  // the CRC status of every section counts, whatever its table.
  bool in_eit = false;
  bool good = false;
  SectionId id{};
  auto finish = [&] {
    if (in_eit && good) r.sections.push_back(id);
    in_eit = false;
  };
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("<packet>") != std::string::npos) {
      finish();
      ++r.packets;
      continue;
    }
    if (line.find("<proto ") != std::string::npos) {
      finish();
      in_eit = attribute(line, "name") == "dvb_eit";
      good = false;
      id = SectionId{};
      continue;
    }
    if (line.find("<field ") == std::string::npos) continue;
    const std::string name = attribute(line, "name");
    const std::string show = attribute(line, "show");
    if (name == "mp2t.cc.drop") {
      ++r.cc_drops;
      continue;
    }
    if (name == "mpeg_sect.crc.status") {
      good = show == "1";
      if (!good) ++r.bad_crc;
      continue;
    }
    if (!in_eit) continue;
    const unsigned long v = std::strtoul(show.c_str(), nullptr, 0);
    if (name == "mpeg_sect.tid") id.table_id = static_cast<uint8_t>(v);
    else if (name == "mpeg_sect.len") id.length = static_cast<uint32_t>(v) + 3;
    else if (name == "dvb_eit.sid") id.service_id = static_cast<uint16_t>(v);
    else if (name == "dvb_eit.sect_num") id.section_number = static_cast<uint8_t>(v);
    else if (name == "dvb_eit.last_sect_num") id.last_section_number = static_cast<uint8_t>(v);
    else if (name == "mpeg_sect.crc") id.crc = static_cast<uint32_t>(v);
  }
  finish();
  r.ran = r.packets > 0;
  return r;
}

}  // namespace eit_test
