// A DVB Common Interface module (CAM) behind one slot of the receiver FPGA model's CI bus,
// written from EN 50221 and the PC Card rules it builds on, sharing nothing with the host's
// CI code so that it checks it independently.
//
// What it models:
//  - the socket: card detect (insert/remove), power and the reset pin, read from the FPGA
//    model's registers as the host writes them; a reset clears the COR and the interface;
//  - attribute memory: a CIS built from a description (VERS_1, MANFID, CONFIG,
//    CFTABLE_ENTRY with or without the DVB sub-tuples) at even addresses, and the COR;
//  - the command interface (I/O registers 0-3): data, command/status (DA, FR, WE, RE; HC,
//    SW, SR, RS), size low/high; the buffer-size offer on SR and the host's size on SW;
//  - the module's link layer (fragments of at most the negotiated size), transport layer
//    (T_CTC_REPLY, T_SB with DA, data on T_RCV, T_DATA_MORE chains) and a scripted session
//    layer: session opens after the transport connection is up, SPDUs queued by tests;
//  - a capture of everything on the link as a pcap of linktype 235 (DVB-CI pseudo-header),
//    time-stamped on the Clock seam.
// Faults on request: blank, all-zero or garbled CIS; any buffer-size offer; FR never set;
// a fixed status byte; frames of any content, including ones of two bytes or less that keep
// DA set; answers cut into small fragments.
// The module is passive: it acts on each bus access, it has no thread of its own.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fpga/rx_fpga.h"

namespace zt_sim::cam {

using Bytes = std::vector<uint8_t>;

enum class CisKind { kGood, kBlank, kZero, kGarbled };

struct CamConfig {
  std::string manufacturer = "ZT SIMCAM";
  std::string product = "Simulated CAM";
  uint16_t manfid = 0x1234, cardid = 0x5678;
  uint16_t cor_address = 0x200;
  uint8_t config_index = 0x0F;
  bool tag_host = true;    // "DVB_HOST" sub-tuple
  bool tag_module = true;  // "DVB_CI_MODULE" sub-tuple
  CisKind cis = CisKind::kGood;
  uint16_t buffer_offer = 1024;
  bool never_free = false;
  int fixed_status = -1;                  // 0..255: the status register always reads this
  size_t max_fragment = 0;                // module frames at most this long (0: the negotiated size)
  std::vector<uint32_t> open_on_connect;  // session opens asked for once T_C is created
  // Module resources (application layer): off, the module only opens sessions and records.
  bool resources = false;
  std::string app_name = "SimCAM";
  uint8_t app_type = 0x01;
  uint16_t app_manufacturer = 0x0B00, manufacturer_code = 0x0001;
  std::vector<uint16_t> ca_ids;   // answered in ca_info
  bool ca_pmt_reply = false;      // answer each CA_PMT with ca_pmt_reply
  bool date_time_enq = false;     // ask the date-time once its session is open
  std::vector<Bytes> mmi_on_enter;  // MMI APDUs sent on a new MMI session when the host enters the menu
  // MMI objects sent in answer to menu_answ choice n (index n) and to an answ (key 0xFF).
  std::vector<std::pair<int, std::vector<Bytes>>> mmi_script;
};

struct SessionApdu {
  uint32_t resource;
  Bytes apdu;
};

// One SPDU as the module received it, with the transport tag it came in.
struct OpenResponse {
  uint8_t status;
  uint32_t resource;
  uint16_t session;
};

class Cam : public rxfpga::CiDevice {
 public:
  explicit Cam(CamConfig config = {});
  ~Cam() override;

  // Plugs the module into slot (0 or 1) of the FPGA model (after its power_on) and sets the
  // card-detect bit; remove() clears it and unplugs.
  void insert(unsigned slot);
  void remove();

  // Capture to a pcap file (linktype 235) from now on.
  bool capture(const std::string& path);
  void stop_capture();

  // Module-side sending.
  void queue_spdu(const Bytes& spdu, unsigned pieces = 1);  // answered on the host's T_RCV
  void push_tpdus(const Bytes& tpdus);                      // sent as one link packet now (DA set)
  void push_frame(const Bytes& frame);                      // one raw link frame now
  void set_fixed_status(int status);
  // Application layer (with CamConfig::resources).
  void send_apdu(uint32_t resource, const Bytes& apdu);  // on the resource's open session
  void request_session(uint32_t resource);
  void request_reset();                                   // request_reset on application info
  int session_of(uint32_t resource) const;                // -1 when none is open
  std::vector<SessionApdu> host_apdus() const;            // APDUs the host sent, by resource
  std::vector<Bytes> ca_pmts() const;                     // CA_PMT APDUs received
  std::vector<uint64_t> ca_pmt_times() const;             // their arrival on the Clock seam (us)
  std::vector<uint16_t> close_requests() const;           // sessions the host asked to close

  // What the module saw.
  uint8_t cor() const;
  uint16_t negotiated_size() const;  // 0 until the host's size write
  unsigned size_writes() const;
  bool connection_open() const;
  std::vector<Bytes> host_frames() const;  // link frames as written by the host
  std::vector<Bytes> host_tpdus() const;   // reassembled transport packets
  std::vector<Bytes> host_spdus() const;   // session packets from T_DATA_LAST chains
  std::vector<OpenResponse> open_responses() const;
  unsigned polls() const;                   // empty T_DATA_LAST received
  bool data_available() const;              // the module holds a frame for the host
  unsigned interface_errors() const;        // RE/WE conditions and unexpected bytes
  unsigned resets() const;                  // reset pin pulses
  std::vector<std::string> events() const;  // a readable log of the interface

  // CiDevice.
  uint8_t read(uint32_t cmd, uint32_t addr) override;
  void write(uint32_t cmd, uint32_t addr, uint8_t data) override;

 private:
  void on_power(bool on);
  void on_reset(bool high);
  void reset_interface();
  uint8_t status() const;
  void command(uint8_t value);
  void host_frame_done(bool size_write);
  void handle_host_tpdus(const Bytes& t);
  void handle_spdu(const Bytes& s);
  void handle_apdu(uint32_t resource, uint16_t session, const Bytes& apdu);
  void queue_apdu(uint16_t session, const Bytes& apdu);
  bool names_own_system(const uint8_t* loop, size_t len) const;
  void mark_descrambled(const Bytes& ca_pmt_body);
  void answer(Bytes tpdus);  // link packet to the host
  Bytes sb() const;          // T_SB of the connection
  void send_link_packet(const Bytes& tpdus);
  void pcap_record(uint8_t event, const Bytes& data);
  void note(const std::string& line);
  static void dispatch_reset(unsigned slot, uint32_t value);
  static void dispatch_power(unsigned slot, uint32_t value);

  CamConfig cfg_;
  Bytes cis_;
  mutable std::mutex mu_;
  int slot_ = -1;
  bool powered_ = false, in_reset_ = false;
  uint8_t cor_ = 0;
  bool cis_logged_ = false;
  // Command interface.
  uint8_t cmd_ = 0;
  std::deque<Bytes> out_;  // frames for the host; front is being read
  size_t out_pos_ = 0;
  Bytes in_;  // frame being written by the host
  size_t in_expected_ = 0;
  uint8_t size_low_ = 0, size_high_ = 0;
  bool error_re_ = false, error_we_ = false;
  uint16_t negotiated_ = 0;
  unsigned size_writes_ = 0;
  // Link and transport.
  Bytes rx_tpdu_;
  bool tc_open_ = false;
  std::deque<std::deque<Bytes>> pending_;  // SPDUs to send, each as its pieces
  Bytes rx_spdu_;
  unsigned polls_ = 0;
  // Records.
  std::vector<Bytes> host_frames_, host_tpdus_, host_spdus_;
  std::vector<OpenResponse> open_responses_;
  std::vector<std::pair<uint32_t, uint16_t>> sessions_;  // resource, session
  std::vector<SessionApdu> host_apdus_;
  std::vector<Bytes> ca_pmts_;
  std::vector<uint64_t> ca_pmt_times_;
  std::vector<uint16_t> close_requests_;
  std::vector<Bytes> mmi_pending_;  // waiting for the MMI session to open
  std::map<uint16_t, std::vector<uint16_t>> descrambled_;  // programme -> PIDs marked in the FPGA model
  unsigned errors_ = 0, resets_ = 0;
  std::vector<std::string> events_;
  std::FILE* pcap_ = nullptr;
};

// The CIS bytes of a description (as they sit at the even attribute addresses).
Bytes BuildCis(const CamConfig& config);

}  // namespace zt_sim::cam
