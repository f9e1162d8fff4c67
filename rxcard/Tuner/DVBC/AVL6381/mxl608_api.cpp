// Register-level API of the MxL608 tuner.
#include "Tuner/DVBC/AVL6381/mxl608.h"

// ReqDevVersionInfo copies this array entry by entry, so it must keep MXL608_VERSION_SIZE
// elements.
const U8 MxLWare608DrvVersion[MXL608_VERSION_SIZE] = {1, 1, 1, 7, 0};
// One slot more than MXL608_MAX_NUM_DEVICES, so a devId equal to that maximum is still a valid
// index; the range check in CfgDrvInit relies on this.
void* MxL608_OEM_DataPtr[MXL608_MAX_NUM_DEVICES + 1];

// The rows known here, each table ended by the all-zero entry; the tuner vendor's remaining rows
// belong in these tables.
const MXL608_REG_CTRL_INFO_T MxL608_OverwriteDefaults[] = {
    {0x14, 0xFF, 0x13}, {0x6D, 0xFF, 0x8A}, {0x6D, 0xFF, 0x0A}, {0xDF, 0xFF, 0x19},
    {0x00, 0xFF, 0x01}, {0x62, 0xFF, 0x02}, {0x00, 0xFF, 0x00}, {0, 0, 0}};
// The 0xEA row is only a first value: CfgTunerMode writes the crystal-dependent value over it
// straight afterwards. The 0xDC row stays as written, because the cable branch sets no gain of its
// own.
const MXL608_REG_CTRL_INFO_T MxL608_DigitalDvbc[] = {
    {0x0C, 0xFF, 0x00}, {0x13, 0xFF, 0x04}, {0x53, 0xFF, 0x7E}, {0x57, 0xFF, 0x91},
    {0xEA, 0xFF, 0x00}, {0xDC, 0xFF, 0x1C}, {0, 0, 0}};
// Holds nothing but the end entry, so ProgramRegisters writes nothing for this mode and returns
// success.
const MXL608_REG_CTRL_INFO_T MxL608_DigitalIsdbtAtsc[] = {{0, 0, 0}};
const MXL608_REG_CTRL_INFO_T MxL608_DigitalDvbt[] = {
    {0x0C, 0xFF, 0x00}, {0x13, 0xFF, 0x04}, {0x53, 0xFF, 0xFE}, {0xD5, 0xFF, 0x03}, {0xD9, 0xFF, 0x04}, {0, 0, 0}};

// Centre 1 is the default row, centre 0 the end.
const MXL608_CHAN_DEPENDENT_FREQ_TABLE_T MXL608_DIG_CABLE_FREQ_LUT[] = {
    {1, 0x00, 0xD8}, {695000000, 0x20, 0xD7}, {0, 0, 0}};
// With only the default row, every terrestrial frequency gets 0x00 and 0xD8.
const MXL608_CHAN_DEPENDENT_FREQ_TABLE_T MXL608_DIG_TERR_FREQ_LUT[] = {{1, 0x00, 0xD8}, {0, 0, 0}};
// Same order as the reg_0xEA and reg_0xEB columns of the frequency tables.
const U8 MxL608_SPUR_REGISTER[2] = {0xEA, 0xEB};

namespace {

// Selects the register page. The same address means a different register on each page, and most
// functions here assume page 0, so code that selects page 1 must go back to 0 before it ends.
constexpr U8 kPageReg = 0x00;

// Merges statuses so that a sequence runs to its end and still reports a failure. This relies on
// MXL608_SUCCESS being 0. Two different errors may merge into a value that is no named status, so
// compare the result with MXL608_SUCCESS only.
MXL608_STATUS Or(U32 a, U32 b) { return static_cast<MXL608_STATUS>(a | b); }

MXL608_STATUS Page(U32 port, U8 dev, U8 page) { return MxLWare608_OEM_WriteRegister(port, dev, kPageReg, page); }

// Read-modify-write: nothing is written when the read failed.
MXL608_STATUS Modify(U32 port, U8 dev, U8 reg, U8 keep, U8 set) {
  U8 v = 0;
  MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, dev, reg, &v);
  if (s != MXL608_SUCCESS) return s;
  // Bits outside keep are cleared, then set is ORed in unmasked. With keep 0x2F and set 0xD0, an
  // old value of 0x81 becomes 0x01 | 0xD0 = 0xD1.
  return MxLWare608_OEM_WriteRegister(port, dev, reg, static_cast<U8>((v & keep) | set));
}

bool CableMode(U32 mode) { return mode == MXL608_DIG_DVB_C || mode == MXL608_DIG_J83B; }

}  // namespace

// Writes the rows in table order and stops at the first bus error, unlike the sequences joined
// with Or; rows already written stay in the chip. Order matters because a table may switch pages
// or write one register twice.
MXL608_STATUS MxL608_Ctrl_ProgramRegisters(U32 port, U8 devId, const MXL608_REG_CTRL_INFO_T* t) {
  if (t == nullptr) return MXL608_INVALID_PARAMETER;
  // The end needs all three fields to be zero. The row {0x00, 0xFF, 0x00}, which returns to page
  // 0, therefore does not end the table.
  for (; t->regAddr != 0 || t->mask != 0 || t->data != 0; ++t) {
    U8 old = 0;
    // A full mask replaces the whole register, so the read is saved and old stays 0.
    if (t->mask != 0xFF) {
      MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, t->regAddr, &old);
      if (s != MXL608_SUCCESS) return s;
    }
    // The data is ORed in without the mask, so a row's data bits must lie inside its mask.
    MXL608_STATUS s = MxLWare608_OEM_WriteRegister(port, devId, t->regAddr, static_cast<U8>((old & ~t->mask) | t->data));
    if (s != MXL608_SUCCESS) return s;
  }
  return MXL608_SUCCESS;
}

// Writes a single row and reports an all-zero row as MXL608_FAILED. Data is limited to the mask
// here: old 0xA5, mask 0x0F and data 0x3C give 0xA0 | 0x0C = 0xAC.
MXL608_STATUS MxL608_Ctrl_WriteRegField(U32 port, U8 devId, const MXL608_REG_CTRL_INFO_T* r) {
  if (r == nullptr || (r->regAddr == 0 && r->mask == 0 && r->data == 0)) return MXL608_FAILED;
  U8 old = 0;
  if (r->mask != 0xFF) {
    MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, r->regAddr, &old);
    if (s != MXL608_SUCCESS) return s;
  }
  return MxLWare608_OEM_WriteRegister(port, devId, r->regAddr,
                                      static_cast<U8>((old & ~r->mask) | (r->data & r->mask)));
}

// Picks the register pair for a frequency: the first row whose centre lies within 500 kHz,
// otherwise the default row. 695.3 MHz is 300 kHz from the 695 MHz centre and gives 0x20 and 0xD7;
// 696 MHz falls back to 0x00 and 0xD8. A table with neither a match nor a default row writes two
// zeros.
MXL608_STATUS Ctrl608_SetRfFreqLutTblReg(U32 port, U8 devId, U32 freqInHz, const MXL608_CHAN_DEPENDENT_FREQ_TABLE_T* lut) {
  if (lut == nullptr) return MXL608_INVALID_PARAMETER;
  U8 ea = 0, eb = 0;
  bool found = false;
  for (const auto* row = lut; row->centerFreqHz != 0; ++row) {
    if (row->centerFreqHz == 1) {
      // Applied only while no centre has matched, so the default row may stand anywhere before the
      // end entry.
      if (!found) ea = row->reg_0xEA, eb = row->reg_0xEB;
      continue;
    }
    // The smaller value is taken from the larger because an unsigned difference would wrap below
    // zero.
    const U32 d = row->centerFreqHz > freqInHz ? row->centerFreqHz - freqInHz : freqInHz - row->centerFreqHz;
    if (!found && d <= 500000) {
      ea = row->reg_0xEA;
      eb = row->reg_0xEB;
      found = true;
    }
  }
  MXL608_STATUS s = MxLWare608_OEM_WriteRegister(port, devId, MxL608_SPUR_REGISTER[0], ea);
  return Or(s, MxLWare608_OEM_WriteRegister(port, devId, MxL608_SPUR_REGISTER[1], eb));
}

// A null pointer leaves the slot as it was and returns success, whatever devId is; the range is
// checked only when something is stored. The pointer itself is kept, so its target must outlive
// its use.
MXL608_STATUS MxLWare608_API_CfgDrvInit(U8 devId, void* oemDataPtr) {
  if (oemDataPtr != nullptr) {
    if (devId > MXL608_MAX_NUM_DEVICES) return MXL608_INVALID_PARAMETER;
    MxL608_OEM_DataPtr[devId] = oemDataPtr;
  }
  return MXL608_SUCCESS;
}

// There is no pause after the write; a caller that needs settling time must add it.
MXL608_STATUS MxLWare608_API_CfgDevSoftReset(U32 port, U8 devId) {
  return MxLWare608_OEM_WriteRegister(port, devId, 0xFF, 0x00);
}

// The table writes 0x6D twice, 0x8A and then 0x0A, so its order must be kept. If it fails while
// page 1 is selected, the page writes that follow still lead back to page 0.
MXL608_STATUS MxLWare608_API_CfgDevOverwriteDefaults(U32 port, U8 devId, U8 singleSupply_3_3V) {
  MXL608_STATUS s = MxL608_Ctrl_ProgramRegisters(port, devId, MxL608_OverwriteDefaults);
  s = Or(s, Page(port, devId, 1));
  // Forces bits 7, 6 and 4 to one and keeps the others.
  s = Or(s, Modify(port, devId, 0x31, 0x2F, 0xD0));
  s = Or(s, Page(port, devId, 0));
  if (singleSupply_3_3V) s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x0E, 0x04));
  return s;
}

// Run this after CfgDevOverwriteDefaults: both write 0x6D and, with a single supply, 0x0E, so the
// reverse order would lose the values set here.
MXL608_STATUS MxLWare608_API_CfgDevXtal(U32 port, U8 devId, MXL608_XTAL_SET_CFG_T c) {
  if (c.xtalFreqSel != MXL608_XTAL_16MHz && c.xtalFreqSel != MXL608_XTAL_24MHz) return MXL608_INVALID_PARAMETER;
  // Bit 7 enables the clock output, the crystal selection starts at bit 5 and the capacitance
  // fills bits 0 to 4. Enable 1 and capacitance 25 contribute 0x80 | 0x19 = 0x99. Only the
  // capacitance is masked, so clkOutEnable should be 0 or 1.
  MXL608_STATUS s = MxLWare608_OEM_WriteRegister(
      port, devId, 0x01, static_cast<U8>((c.clkOutEnable << 7) | (c.xtalFreqSel << 5) | (c.xtalCap & 0x1F)));
  s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x02,
                                         static_cast<U8>((c.clkOutDiv & 1) | (c.XtalSharingMode ? 0x40 : 0))));
  s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x6D, c.XtalSharingMode ? 0x80 : 0x0A));
  if (c.singleSupply_3_3V) s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x0E, 0x14));
  return s;
}

// SLEEP is accepted without touching the chip. ACTIVE sets 0x0B before 0x12 and STANDBY clears
// them in the reverse order. standbyLt may be null and matters only in standby with loop-through
// enabled.
MXL608_STATUS MxLWare608_API_CfgDevPowerMode(U32 port, U8 devId, U32 powerMode, U8 enableLoopThrough,
                                             const U8* standbyLt) {
  MXL608_STATUS s = MXL608_SUCCESS;
  switch (powerMode) {
    case MXL608_PWR_MODE_SLEEP:
      break;
    case MXL608_PWR_MODE_ACTIVE:
      s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x0B, 1));
      s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x12, 1));
      s = Or(s, Page(port, devId, 1));
      // ChanTune later merges the same two values, 0x0E and 0x37, into the low six bits of this
      // register.
      s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x60, enableLoopThrough ? 0x0E : 0x37));
      s = Or(s, Page(port, devId, 0));
      break;
    case MXL608_PWR_MODE_STANDBY:
      s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x12, 0));
      s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x0B, 0));
      if (standbyLt != nullptr && enableLoopThrough) {
        s = Or(s, Page(port, devId, 1));
        s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x60, static_cast<U8>(*standbyLt & 0x3F)));
        s = Or(s, Page(port, devId, 0));
      }
      break;
    default:
      return MXL608_INVALID_PARAMETER;
  }
  return s;
}

// Bit 4 of 0x0A turns on manual control and bit 5, when set, means low. From 0x8F, LOW gives 0xBF
// and HIGH gives 0x9F. AUTO clears bit 4 only, so bit 5 keeps its last level.
MXL608_STATUS MxLWare608_API_CfgDevGPO(U32 port, U8 devId, U32 gpoState) {
  switch (gpoState) {
    case MXL608_GPO_AUTO_CTRL:
      return Modify(port, devId, 0x0A, static_cast<U8>(~0x10), 0);
    case MXL608_GPO_HIGH:
      return Modify(port, devId, 0x0A, static_cast<U8>(~0x30), 0x10);
    case MXL608_GPO_LOW:
      return Modify(port, devId, 0x0A, static_cast<U8>(~0x30), 0x30);
    default:
      return MXL608_INVALID_PARAMETER;
  }
}

// The structure is filled even when a read fails, so check the status before using the chip
// fields.
MXL608_STATUS MxLWare608_API_ReqDevVersionInfo(U32 port, U8 devId, MXL608_VER_INFO_T* info) {
  if (info == nullptr) return MXL608_INVALID_PARAMETER;
  U8 id = 0, ver = 0;
  MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, 0x18, &id);
  s = Or(s, MxLWare608_OEM_ReadRegister(port, devId, 0x1A, &ver));
  info->chipId = id;
  info->chipVersion = ver;
  for (int i = 0; i < MXL608_VERSION_SIZE; ++i) info->mxlwareVer[i] = MxLWare608DrvVersion[i];
  return s;
}

// Decodes the bits CfgDevGPO writes. After a failed read *gpo is unchanged.
MXL608_STATUS MxLWare608_API_ReqDevGPOStatus(U32 port, U8 devId, U32* gpo) {
  if (gpo == nullptr) return MXL608_INVALID_PARAMETER;
  U8 v = 0;
  MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, 0x0A, &v);
  if (s != MXL608_SUCCESS) return s;
  if ((v & 0x10) == 0)
    *gpo = MXL608_GPO_AUTO_CTRL;
  else
    *gpo = (v & 0x20) ? MXL608_GPO_LOW : MXL608_GPO_HIGH;
  return s;
}

// The state stays NA unless all seven reads succeed.
MXL608_STATUS MxLWare608_API_ReqDevPllState(U32 port, U8 devId, U32* state) {
  if (state == nullptr) return MXL608_INVALID_PARAMETER;
  *state = MXL608_PLL_STATE_NA;
  // Entry 0 is the lock register; entries 1 to 3 and 4 to 6 are two groups that the check below
  // compares, so the order is fixed.
  static const U8 kRegs[7] = {0x2B, 0x30, 0x32, 0x34, 0x2F, 0x31, 0x33};
  U8 v[7] = {};
  MXL608_STATUS s = MXL608_SUCCESS;
  for (int i = 0; i < 7; ++i) s = Or(s, MxLWare608_OEM_ReadRegister(port, devId, kRegs[i], &v[i]));
  if (s != MXL608_SUCCESS) return s;
  // Wrong means that 0x2B is not exactly 7, that the first group is all zero, or that both groups
  // hold equal values throughout. With 0x2B at 7, groups 5,5,5 and 9,9,9 are wrong, while 5,5,6
  // and 9,9,9 are normal.
  const bool wrong = v[0] != 7 || (v[1] == 0 && v[2] == 0 && v[3] == 0) ||
                     (v[1] == v[2] && v[2] == v[3] && v[4] == v[5] && v[5] == v[6]);
  *state = wrong ? MXL608_PLL_STATE_WRONG : MXL608_PLL_STATE_NORMAL;
  return s;
}

MXL608_STATUS MxLWare608_API_CfgTunerMode(U32 port, U8 devId, MXL608_TUNER_MODE_CFG_T c) {
  if (c.signalMode > MXL608_DIG_J83B) return MXL608_INVALID_PARAMETER;
  // 35250 kHz and above counts as high.
  const bool high_if = c.ifOutFreqinKHz > 35249;
  U32 bad = 0;
  U8 dfe = 0;
  // An unknown crystal does not end the call here: the mode registers are still written, with 0 in
  // 0xEA, and the error merged in later prevents the restart.
  if (c.xtalFreqSel == MXL608_XTAL_16MHz)
    dfe = 0x0D;
  else if (c.xtalFreqSel == MXL608_XTAL_24MHz)
    dfe = 0x0E;
  else
    bad = MXL608_INVALID_PARAMETER;
  U8 dc = 0;
  // Levels 5 to 9 map to 0x40 to 0x44, so level 7 gives 0x42. Other levels use the mode's own
  // default, and the cable modes ignore the level.
  const bool gain_row = c.ifOutGainLevel >= 5 && c.ifOutGainLevel <= 9;
  if (gain_row) dc = static_cast<U8>(0x40 + (c.ifOutGainLevel - 5));

  auto W = [&](U8 r, U8 v) { return MxLWare608_OEM_WriteRegister(port, devId, r, v); };
  MXL608_STATUS s = MXL608_SUCCESS;
  switch (c.signalMode) {
    case MXL608_DIG_DVB_C:
    case MXL608_DIG_J83B:
      s = MxL608_Ctrl_ProgramRegisters(port, devId, MxL608_DigitalDvbc);
      s = Or(s, W(0x5A, high_if ? 0xD9 : 0xFE));
      s = Or(s, W(0x5B, high_if ? 0x16 : 0x10));
      s = Or(s, W(0xEA, dfe));
      break;
    case MXL608_DIG_ISDBT_ATSC:
      s = MxL608_Ctrl_ProgramRegisters(port, devId, MxL608_DigitalIsdbtAtsc);
      s = Or(s, W(0x5A, high_if ? 0xD9 : 0xF9));
      s = Or(s, W(0x5B, high_if ? 0x16 : 0x18));
      s = Or(s, W(0x5C, high_if ? 0xB1 : 0xF1));
      s = Or(s, W(0xEA, dfe));
      s = Or(s, W(0xDC, gain_row ? dc : 0x1C));
      break;
    default:  // DVB-T/DTMB
      s = MxL608_Ctrl_ProgramRegisters(port, devId, MxL608_DigitalDvbt);
      s = Or(s, W(0x5A, high_if ? 0xD9 : 0xFE));
      s = Or(s, W(0x5B, high_if ? 0x16 : 0x18));
      s = Or(s, W(0x5C, high_if ? 0xB1 : 0xF1));
      s = Or(s, W(0xEA, dfe));
      s = Or(s, W(0xDC, gain_row ? dc : 0x00));
      break;
  }
  s = Or(s, bad);
  // The sequencer restarts only after a full set of successful writes, so it does not run on a
  // partly written mode.
  if (s == MXL608_SUCCESS) {
    // Sequencer restart.
    s = Or(s, W(0x03, 0));
    s = Or(s, W(0x03, 1));
    MxLWare608_OEM_Sleep(50);
  }
  return s;
}

// setPoint is ORed into 0x09 unmasked, where bit 7 is meant to be kept, so it should be at most
// 127. In 0x08, type 1 gives (1 << 2) | 1 = 0x05.
MXL608_STATUS MxLWare608_API_CfgTunerAGC(U32 port, U8 devId, MXL608_AGC_CFG_T c) {
  if (c.agcPolarityInverstion > 1 || c.agcType > 1) return MXL608_INVALID_PARAMETER;
  MXL608_STATUS s = Modify(port, devId, 0x08, 0xF2, static_cast<U8>((c.agcType << 2) | 1));
  s = Or(s, Modify(port, devId, 0x09, 0x80, c.setPoint));
  s = Or(s, Modify(port, devId, 0x5E, 0xEF, static_cast<U8>(c.agcPolarityInverstion << 4)));
  return s;
}

// Sets bit 4 of page 1 register 0x96, which ChanTune reads back to choose its loop-through values.
// Gains and attenuations are written only when ctrl is 1 and both arrays are given; each must then
// have four entries.
MXL608_STATUS MxLWare608_API_CfgTunerLoopThrough(U32 port, U8 devId, U8 ctrl, const U8* gains, const U8* atts) {
  if (ctrl > 1) return MXL608_INVALID_PARAMETER;
  // Two bits per entry, entry 0 lowest: {1, 1, 1, 2} packs to 0x80 | 0x10 | 0x04 | 0x01 = 0x95.
  auto pack = [](const U8* a) {
    return static_cast<U8>(((a[3] & 3) << 6) | ((a[2] & 3) << 4) | ((a[1] & 3) << 2) | (a[0] & 3));
  };
  MXL608_STATUS s = Page(port, devId, 1);
  s = Or(s, Modify(port, devId, 0x96, static_cast<U8>(~0x10), ctrl ? 0x10 : 0));
  if (ctrl == 1 && gains != nullptr && atts != nullptr) {
    s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x62, pack(gains)));
    s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x63, pack(atts)));
  }
  return Or(s, Page(port, devId, 0));
}

// Sets fixed values in the registers that CfgTunerLoopThrough fills from its arrays, so the later
// of the two calls wins. The enable bit in 0x96 is not changed here.
MXL608_STATUS MxLWare608_API_CfgTunerSouthAfricaLT(U32 port, U8 devId) {
  MXL608_STATUS s = Page(port, devId, 1);
  s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x62, 0x95));
  s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x63, 0x00));
  return Or(s, Page(port, devId, 0));
}

MXL608_STATUS MxLWare608_API_CfgTunerChanTune(U32 port, U8 devId, MXL608_CHAN_TUNE_CFG_T c) {
  auto W = [&](U8 r, U8 v) { return MxLWare608_OEM_WriteRegister(port, devId, r, v); };
  auto R = [&](U8 r, U8* v) { return MxLWare608_OEM_ReadRegister(port, devId, r, v); };
  MXL608_STATUS s = W(0x12, 0);  // abort tune
  // Any startTune other than 1 makes the call a plain abort. The argument errors below also leave
  // the tuner with its tune aborted.
  if (c.startTune != 1) return s;
  if (c.signalMode > MXL608_DIG_J83B) return MXL608_INVALID_PARAMETER;
  const bool cable = CableMode(c.signalMode);
  const bool high = c.freqInHz >= 700000000u;
  s = Or(s, W(0x7C, high ? 0x9F : 0x1F));
  s = Or(s, Page(port, devId, 1));
  s = Or(s, W(0x31, cable ? (high ? 0xD1 : 0xC1) : (high ? 0x91 : 0x81)));
  s = Or(s, Page(port, devId, 0));
  // Only a cable mode from 358 MHz up gets 0x37.
  s = Or(s, W(0xA9, cable && c.freqInHz >= 358000000u ? 0x37 : 0x59));
  const bool terr = c.signalMode == MXL608_DIG_ISDBT_ATSC || c.signalMode == MXL608_DIG_DVB_T_DTMB;
  s = Or(s, Ctrl608_SetRfFreqLutTblReg(port, devId, c.freqInHz, terr ? MXL608_DIG_TERR_FREQ_LUT : MXL608_DIG_CABLE_FREQ_LUT));
  switch (c.bandWidth) {
    case MXL608_CABLE_BW_6MHz: case MXL608_CABLE_BW_7MHz: case MXL608_CABLE_BW_8MHz:
    case MXL608_TERR_BW_6MHz: case MXL608_TERR_BW_7MHz: case MXL608_TERR_BW_8MHz:
      break;
    default:
      return Or(s, MXL608_INVALID_PARAMETER);
  }
  s = Or(s, W(0x0F, static_cast<U8>(c.bandWidth)));
  const U32 khz = c.freqInHz / 1000;
  // The frequency in steps of 1/64 MHz, rounded. 474 MHz gives 474000 * 64 / 1000 = 30336 =
  // 0x7680, so 0x80 goes to 0x10 and 0x76 to 0x11. The product fits 32 bits for any input, but the
  // word outgrows the two registers from 1024 MHz.
  const U32 word = (khz * 64 + 500) / 1000;
  s = Or(s, W(0x10, static_cast<U8>(word)));
  s = Or(s, W(0x11, static_cast<U8>(word >> 8)));

  s = Or(s, W(0x0B, 1));
  U8 r96 = 0, rB6 = 0, r60 = 0, r5F = 0;
  // 0x96, 0x60 and 0x5F are on page 1 and 0xB6 is on page 0, hence the page changes between the
  // reads.
  s = Or(s, Page(port, devId, 1));
  const bool ok96 = R(0x96, &r96) == MXL608_SUCCESS;
  s = Or(s, Page(port, devId, 0));
  const bool okB6 = R(0xB6, &rB6) == MXL608_SUCCESS;
  s = Or(s, Page(port, devId, 1));
  const bool ok60 = R(0x60, &r60) == MXL608_SUCCESS;
  const bool ok5F = R(0x5F, &r5F) == MXL608_SUCCESS;
  if (!ok96 || !okB6 || !ok60 || !ok5F) s = Or(s, MXL608_FAILED);
  const bool lt = (r96 & 0x10) != 0;
  if (lt) {
    // Clears bit 6 and sets bits 1 to 3: 0x6B becomes 0x2F. Without loop-through, the other branch
    // turns 0x6B into 0x40.
    rB6 = static_cast<U8>((rB6 & ~0x40) | 0x0E);
    r60 = static_cast<U8>((r60 & 0xC0) | 0x0E);
    r5F = static_cast<U8>((r5F & 0xC0) | 0x0E);
  } else {
    rB6 = static_cast<U8>((rB6 & 0xC0) | 0x40);
    r60 = static_cast<U8>((r60 & 0xC0) | 0x37);
    r5F = static_cast<U8>((r5F & 0xC0) | 0x37);
  }
  // The loop-through state decides every value: no write without it, nor of a register not read.
  if (ok96 && ok60) s = Or(s, W(0x60, r60));
  if (ok96 && ok5F) s = Or(s, W(0x5F, r5F));
  s = Or(s, Page(port, devId, 0));
  if (ok96 && okB6) s = Or(s, W(0xB6, rB6));
  s = Or(s, W(0x12, 1));  // start tune
  MxLWare608_OEM_Sleep(15);
  // With loop-through, bit 6 was held low for the start and is raised only after the pause, 0x2F
  // becoming 0x6F. Without it the bit is already set and the write repeats the same value.
  if (ok96 && okB6) s = Or(s, W(0xB6, static_cast<U8>(rB6 | 0x40)));
  return s;
}

MXL608_STATUS MxLWare608_API_CfgTunerIFOutParam(U32 port, U8 devId, MXL608_IF_OUT_CFG_T c) {
  MXL608_STATUS s;
  // The preset code is ORed into the low six bits unmasked, so it must be below 64.
  if (c.manualFreqSet == 0) {
    s = Modify(port, devId, 0x04, 0xC0, static_cast<U8>(c.ifOutFreq));
  } else if (c.manualFreqSet == 1) {
    s = Modify(port, devId, 0x04, 0xFF, 0x20);
    // The mask keeps the product inside 32 bits. 36000 kHz gives 36000 * 8192 / 216000 = 1365 =
    // 0x555, written as 0x55 and 0x05. Twelve bits are kept, so the frequency must stay below
    // 108000 kHz.
    const U32 word = ((c.manualIFOutFreqInKHz & 0x7FFFF) * 8192) / 216000;
    s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x06, static_cast<U8>(word)));
    s = Or(s, MxLWare608_OEM_WriteRegister(port, devId, 0x07, static_cast<U8>((word >> 8) & 0x0F)));
  } else {
    return MXL608_INVALID_PARAMETER;
  }
  if (s != MXL608_SUCCESS) return s;
  // Checked after the frequency registers were written, so a bad inversion value leaves the new
  // frequency in place.
  if (c.ifInversion > 1) return MXL608_INVALID_PARAMETER;
  // Inversion with gain 11 gives 0xC0 + 0x0B, and with bit 5 set 0xEB.
  const U8 v = static_cast<U8>(((c.ifInversion ? 0xC0 : 0) + (c.gainLevel & 0x0F)) | 0x20);
  return MxLWare608_OEM_WriteRegister(port, devId, 0x05, v);
}

// The lock is written even when the read fails, so the status must be checked first.
MXL608_STATUS MxLWare608_API_ReqTunerAGCLock(U32 port, U8 devId, U32* lock) {
  if (lock == nullptr) return MXL608_INVALID_PARAMETER;
  U8 v = 0;
  MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, 0x2C, &v);
  *lock = (v & 0x08) ? MXL608_LOCKED : MXL608_UNLOCKED;
  return s;
}

// Bits 1 and 0 of 0x2B, the register that ReqDevPllState expects to be exactly 7.
MXL608_STATUS MxLWare608_API_ReqTunerLockStatus(U32 port, U8 devId, U32* rfLock, U32* refLock) {
  if (rfLock == nullptr || refLock == nullptr) return MXL608_INVALID_PARAMETER;
  U8 v = 0;
  MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, 0x2B, &v);
  *rfLock = (v & 0x02) ? MXL608_LOCKED : MXL608_UNLOCKED;
  *refLock = (v & 0x01) ? MXL608_LOCKED : MXL608_UNLOCKED;
  return s;
}

MXL608_STATUS MxLWare608_API_ReqTunerRxPower(U32 port, U8 devId, S16* pwr) {
  if (pwr == nullptr) return MXL608_INVALID_PARAMETER;
  U8 lo = 0, hi = 0;
  MXL608_STATUS s = MxLWare608_OEM_ReadRegister(port, devId, 0x1D, &lo);
  s = Or(s, MxLWare608_OEM_ReadRegister(port, devId, 0x1E, &hi));
  // A ten-bit value: the low byte comes from 0x1D and the top two bits from 0x1E.
  const U32 c = ((hi & 3u) << 8) | lo;
  S32 p = static_cast<S32>(c & 0x1FF) * 25;
  if (c & 0x2) p += 50;
  if (c & 0x1) p += 25;
  // Bit 9 is the sign, worth 512 * 25 = 12800. For 0x3FC the sum is 508 * 25 - 12800 = -100.
  if (c & 0x200) p -= 12800;
  *pwr = static_cast<S16>(p);
  return s;
}
