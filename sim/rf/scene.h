// The RF input of each tuner port: the carriers present on its cable or antenna. Tuner models
// publish the frequency they are tuned to; demodulator models look up the carrier there and lock
// on it when its standard and parameters are theirs, and derive their status words (SNR, level,
// error rates, offsets, frame fields) from it.
//
// Thread-safe: tests change the scene from their own thread while bus threads read it.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zt_sim::rf {

enum class Standard { DvbC, Dtmb, DvbT, DvbT2, DvbS, DvbS2 };

enum class Modulation { Qpsk, Qam4, Qam16, Qam32, Qam64, Qam128, Qam256, Psk8, Apsk16, Apsk32 };

enum class CodeRate { R1_2, R2_3, R3_4, R5_6, R7_8, R2_5, R3_5, R4_5, R1_3 };

// Frame fields of a DTMB signal.
struct DtmbFrame {
  enum Carriers { Multi, Single };
  enum Header { Pn420, Pn595, Pn945 };
  Carriers carriers = Multi;
  Header header = Pn420;
  bool interleave_720 = true;  // else 240
  bool nr_mapping = false;     // 4QAM-NR
};

// DVB-T frame fields; the constellation and the HP code rate are the carrier's modulation and
// code_rate. Values are the demodulator's coding: fft 0 2K, 1 8K; guard 0 1/32 .. 3 1/4;
// hierarchy 0 none, 1 alpha 1, 2 alpha 2, 3 alpha 4.
struct DvbT {
  uint8_t fft = 1;
  uint8_t guard = 0;
  uint8_t hierarchy = 0;
  CodeRate lp_code_rate = CodeRate::R1_2;
};

// One physical layer pipe of a DVB-T2 signal; type 0 common, 1 data type 1, 2 data type 2.
struct T2Plp {
  uint8_t id = 0;
  uint8_t type = 1;
  uint8_t group = 0;
  Modulation modulation = Modulation::Qam256;
  CodeRate code_rate = CodeRate::R2_3;
  bool rotation = true;
  bool fec_64k = true;
};

// DVB-T2 P1 and L1 fields, in the demodulator's coding: profile 0 base, 1 lite; fft 0 1K .. 5
// 32K; pilot_pattern 0 PP1 .. 7 PP8; guard 0 1/32, 1 1/16, 2 1/8, 3 1/4, 4 1/128, 5 19/128,
// 6 19/256; papr 0 none .. 3 both; l1_modulation 0 BPSK .. 3 64QAM. fef: future extension frames.
struct DvbT2 {
  uint8_t profile = 0;
  uint8_t fft = 5;
  bool miso = false;
  uint8_t pilot_pattern = 6;
  uint8_t guard = 5;
  uint8_t papr = 0;
  uint8_t l1_modulation = 2;
  bool bw_extended = true;
  bool fef = false;
  uint16_t cell_id = 0, network_id = 0, system_id = 0;
  uint8_t num_frames = 2;
  uint16_t num_data_symbols = 59;
  std::vector<T2Plp> plps = std::vector<T2Plp>(1);  // one data PLP, id 0
};

// One carrier. Satellite carriers (DVB-S/S2) are given at the IF the tuner sees (the LNB's
// local oscillator already taken off), with their modulation (Qpsk, Psk8, Apsk16, Apsk32).
struct Carrier {
  Standard standard = Standard::DvbC;
  uint32_t frequency_hz = 0;     // nominal centre
  uint32_t symbol_rate = 0;      // DVB-C, DVB-S/S2: symbols per second
  uint32_t bandwidth_hz = 8000000;  // DTMB, DVB-T/T2
  Modulation modulation = Modulation::Qam64;
  CodeRate code_rate = CodeRate::R4_5;
  DtmbFrame dtmb;
  double cn_db = 30.0;           // carrier to noise at the demodulator
  double level_dbm = -50.0;      // level at the tuner input
  double ber = 0.0;              // bit error ratio after the inner code
  double per = 0.0;              // packet error ratio of the transport stream
  int32_t offset_hz = 0;         // transmitter's deviation from the nominal centre
  DvbT dvbt;                     // DVB-T
  DvbT2 dvbt2;                   // DVB-T2
  bool pilots = false;           // DVB-S2 pilots
  uint8_t rolloff = 2;           // DVB-S/S2 roll-off: 0 0.20, 1 0.25, 2 0.35
};

class Scene {
 public:
  static constexpr unsigned kPorts = 8;

  // Carrier ids are per port and never reused.
  int add(unsigned port, const Carrier& c);
  void set(unsigned port, int id, const Carrier& c);
  void remove(unsigned port, int id);
  void clear(unsigned port);
  std::vector<Carrier> carriers(unsigned port) const;

  // The carrier whose centre (with its deviation) lies within capture_hz of the tuned frequency,
  // the nearest when several do.
  std::optional<Carrier> at(unsigned port, uint32_t tuned_hz, uint32_t capture_hz) const;

  // Published by the port's tuner model (or set by a test); unset until the tuner is tuned.
  void set_tuned(unsigned port, uint32_t hz);
  std::optional<uint32_t> tuned(unsigned port) const;
  // The carrier at the port's tuned frequency, if the tuner is tuned.
  std::optional<Carrier> received(unsigned port, uint32_t capture_hz) const;

 private:
  mutable std::mutex mu_;
  std::map<unsigned, std::map<int, Carrier>> carriers_;
  std::map<unsigned, uint32_t> tuned_;
  int next_id_ = 1;
};

}  // namespace zt_sim::rf
