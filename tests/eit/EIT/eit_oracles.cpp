#include "sandbox.h"
#include "eit_oracles.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
}

namespace eit_test {

namespace {

void gather(dvbpsi_t* handle, dvbpsi_psi_section_t* section) {
  auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(handle->p_sys);
  for (dvbpsi_psi_section_t* s = section; s != nullptr; s = s->p_next) {
    if (!s->b_syntax_indicator || !dvbpsi_ValidPSISection(s)) continue;
    out->emplace_back(s->p_data, s->p_data + s->i_length + 3);
  }
  dvbpsi_DeletePSISections(section);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

}  // namespace

std::vector<std::vector<uint8_t>> dvbpsi_sections(const std::string& ts_file, uint16_t pid) {
  std::vector<std::vector<uint8_t>> out;
  dvbpsi_t* handle = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
  if (handle == nullptr) return out;
  handle->p_sys = &out;
  handle->p_decoder = static_cast<dvbpsi_decoder_t*>(dvbpsi_decoder_new(gather, 4096, true, sizeof(dvbpsi_decoder_t)));
  std::ifstream f(ts_file, std::ios::binary);
  uint8_t packet[188];
  while (f.read(reinterpret_cast<char*>(packet), sizeof packet)) {
    if (((packet[1] & 0x1F) << 8 | packet[2]) == pid) dvbpsi_packet_push(handle, packet);
  }
  dvbpsi_decoder_delete(handle->p_decoder);
  handle->p_decoder = nullptr;
  dvbpsi_delete(handle);
  return out;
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

bool tshark_sections(const std::string& ts_file, std::vector<SectionId>& out) {
  std::string text;
  if (!zt_test::run_program({"/usr/bin/tshark", "-r", ts_file, "-o", "mpeg_sect.verify_crc:TRUE", "-T", "pdml"}, text)) return false;
  // Each EIT section is one dvb_eit element with its fields; only those whose CRC_32 tshark
  // verified as good count.
  bool in_eit = false;
  bool good = false;
  SectionId id{};
  auto finish = [&] {
    if (in_eit && good) out.push_back(id);
    in_eit = false;
  };
  for (const std::string& line : split(text, '\n')) {
    if (line.find("<proto ") != std::string::npos) {
      finish();
      in_eit = attribute(line, "name") == "dvb_eit";
      good = false;
      id = SectionId{};
      continue;
    }
    if (!in_eit || line.find("<field ") == std::string::npos) continue;
    const std::string name = attribute(line, "name");
    const std::string show = attribute(line, "show");
    if (name.rfind("mpeg_sect.", 0) != 0 && name.rfind("dvb_eit.", 0) != 0) continue;
    const unsigned long v = std::strtoul(show.c_str(), nullptr, 0);
    if (name == "mpeg_sect.tid") id.table_id = static_cast<uint8_t>(v);
    else if (name == "mpeg_sect.len") id.length = static_cast<uint32_t>(v) + 3;
    else if (name == "dvb_eit.sid") id.service_id = static_cast<uint16_t>(v);
    else if (name == "dvb_eit.sect_num") id.section_number = static_cast<uint8_t>(v);
    else if (name == "dvb_eit.last_sect_num") id.last_section_number = static_cast<uint8_t>(v);
    else if (name == "mpeg_sect.crc") id.crc = static_cast<uint32_t>(v);
    else if (name == "mpeg_sect.crc.status") good = v == 1;
  }
  finish();
  return true;
}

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

}  // namespace eit_test
