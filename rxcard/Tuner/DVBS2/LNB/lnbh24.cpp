/*
 * Changes the supply voltage, 22 kHz tone and power of a port's LNB chip by altering bits of the
 * chip's one-byte register. A request first passes HasChip; ChipSetField then locks the port,
 * reads the byte, merges one field and writes it back. The bus helpers choose the hardware or
 * software bus from the port and card type. LNBH24_Init writes the whole byte instead, and the
 * getters decode a fresh read, so no register copy is kept in memory. The locks are not recursive:
 * code holding g_chip_lock must use the register functions, not ChipSetField.
 */
#include "Tuner/DVBS2/LNB/lnbh24.h"

#include <mutex>

#include "Driver/I2C/i2c.h"
#include "Driver/I2C/i2c_sw.h"
#include "Tuner/tuner_type.h"
#include "hal/clock.h"
#include "hal/sinks.h"

// Ports 4 and 6 can repeat the addresses of ports 0 and 2 because they sit on the software bus.
const U8 LNB_I2C_ADDR[8] = {0x14, 0, 0x10, 0, 0x14, 0, 0x10, 0};
const U8 S2CI_LNB_I2C_ADDR[4] = {0x10, 0, 0x14, 0};

namespace {

constexpr U8 kS2CiBus = 1;
constexpr U32 kPorts = 8;
// Non-zero, so callers that test rc != 0 treat a port without a chip as a failed transaction.
constexpr S32 kNoChip = -1;

// One lock per supply chip, held across each read-modify-write.
std::mutex g_chip_lock[kPorts];

// The range is checked before indexing because the two tables differ in length: on TUNER_S2_CI
// ports 4 to 7 have no entry and give 0.
U8 ChipAddress(U32 port) {
  if (Tuner_GetTunerType() == TUNER_S2_CI) return port < 4 ? S2CI_LNB_I2C_ADDR[port] : 0;
  return port < kPorts ? LNB_I2C_ADDR[port] : 0;
}

bool OnSoftBus(U32 port) { return port == 4 || port == 6; }

S32 BusRead(U32 port, U8 address, U8* byte) {
  if (address == 0 || port >= kPorts || (port % 2) != 0) return kNoChip;
  // The bus functions take the 7-bit address, so 0x14 becomes 0x0A.
  const U8 a7 = static_cast<U8>(address >> 1);
  if (OnSoftBus(port)) return I2CSW_ReadSeq(I2CSW_0, a7, byte, 1);
  const U8 bus = Tuner_GetTunerType() == TUNER_S2_CI ? kS2CiBus : LNB_I2C_BUS;
  return i2c_receive_msg(bus, a7, byte, 1);
}

S32 BusWrite(U32 port, U8 address, U8 byte) {
  if (address == 0 || port >= kPorts || (port % 2) != 0) return kNoChip;
  const U8 a7 = static_cast<U8>(address >> 1);
  if (OnSoftBus(port)) return I2CSW_WriteSeq(I2CSW_0, a7, &byte, 1);
  const U8 bus = Tuner_GetTunerType() == TUNER_S2_CI ? kS2CiBus : LNB_I2C_BUS;
  return i2c_write_msg(bus, a7, &byte, 1);
}

bool HasChip(U32 port) { return port < kPorts && ChipAddress(port) != 0; }

}  // namespace

U8 ChipGetFieldMask(U32 field) { return static_cast<U8>(field & 0xFF); }

U8 ChipGetFieldSign(U32 field) { return static_cast<U8>((field >> 8) & 0x01); }

// Index of the lowest set bit: 0x40 gives 6. An empty mask gives 0, which keeps the later shift in
// range.
U8 ChipGetFieldPosition(U8 mask) {
  U8 position = 0;
  while (position < 8 && (mask & (1u << position)) == 0) ++position;
  return position < 8 ? position : 0;
}

// Counts the unbroken run of ones from position, so mask 0x0C at position 2 gives 2; a gap ends
// the count.
U8 ChipGetFieldBits(U8 mask, U8 position) {
  U8 bits = 0;
  for (U8 i = position; i < 8 && (mask & (1u << i)) != 0; ++i) ++bits;
  return bits;
}

// Takes no lock itself. A failed read returns 0, which is also a possible register value, so the
// caller has to look at *bus_result.
U8 ChipGetOneRegister(S32* bus_result, U32 portIndex, U8 chip_address, U16 /*reg*/) {
  U8 byte = 0;
  const S32 rc = BusRead(portIndex, chip_address, &byte);
  if (bus_result != nullptr) *bus_result = rc;
  return rc == 0 ? byte : 0;
}

// The return value is 0 even when the bus write fails; the outcome is in *bus_result.
S32 ChipSetOneRegister(S32* bus_result, U32 portIndex, U8 chip_address, U16 /*reg*/, U8 data) {
  const S32 rc = BusWrite(portIndex, chip_address, data);
  if (bus_result != nullptr) *bus_result = rc;
  return 0;
}

S32 ChipSetField(U32 portIndex, U32 field, S32 value) {
  if (!HasChip(portIndex)) return kNoChip;
  const U8 address = ChipAddress(portIndex);
  const U8 mask = ChipGetFieldMask(field);
  const U8 position = ChipGetFieldPosition(mask);
  // Held from the read to the write, so a change made by another thread in between cannot be
  // overwritten with the old byte.
  std::lock_guard<std::mutex> lock(g_chip_lock[portIndex]);
  S32 rc = 0;
  const U8 old = ChipGetOneRegister(&rc, portIndex, address, static_cast<U16>(field >> 16));
  if (rc != 0) {
    hal::console_write("ChipSetField  ChipGetOneRegister fail!\r\n ");
    // No valid byte to merge the field into: writing one could switch the supply or the tone.
    return rc;
  }
  // Setting VSEL to 0 in 0xCC: mask 0x08, position 3, result 0xC4. The final mask cuts off value
  // bits that would spill into neighbouring fields.
  const U8 updated = static_cast<U8>((old & ~mask) | ((static_cast<U32>(value) << position) & mask));
  ChipSetOneRegister(&rc, portIndex, address, static_cast<U16>(field >> 16), updated);
  return rc;
}

LNB_Error_t LNBH24_Init(U32 portIndex) {
  if (!HasChip(portIndex)) return LNB_NO_ERR;
  S32 rc = 0;
  {
    std::lock_guard<std::mutex> lock(g_chip_lock[portIndex]);
    ChipSetOneRegister(&rc, portIndex, ChipAddress(portIndex), RLNBH24_REGS, LNBH24_INIT_VALUE);
  }
  if (rc != 0) return LNB_ERR;
  // The lock is already released here, so the wait does not block other users of the chip.
  hal::sleep_ms(25);
  return LNB_NO_ERR;
}

// Each field is a separate locked cycle, and a failure of the first does not stop the second.
// Switching on sets TEN before ISEL; switching off clears ISEL before TEN.
void LNBH24_SetLnb(U32 portIndex, LNB_ToneState_t tone) {
  if (!HasChip(portIndex)) return;
  S32 rc = 0;
  if (tone == LNB_TONE_OFF) {
    rc |= ChipSetField(portIndex, FLNBH24_ISEL, 0);
    rc |= ChipSetField(portIndex, FLNBH24_TEN, 0);
  } else if (tone == LNB_TONE_22KHZ) {
    rc |= ChipSetField(portIndex, FLNBH24_TEN, 1);
    rc |= ChipSetField(portIndex, FLNBH24_ISEL, 1);
  }
  hal::console_write(rc != 0 ? "LNBH24_SetLnb fail!\r\n " : "LNBH24_SetLnb succ!\r\n ");
}

// Starting from 0xC8, HORIZONTAL ends at 0xDC and VERTICAL at 0xD4. NOPOLARIZATION clears EN alone
// and leaves VSEL and LLC as they were. The results are ORed, so rc tells success from failure but
// is no longer a particular bus code.
void LNBH24_SetPolarization(U32 portIndex, LNB_Polarization_t polarization) {
  if (!HasChip(portIndex)) return;
  S32 rc = 0;
  switch (polarization) {
    case VERTICAL:
    case HORIZONTAL:
      rc |= ChipSetField(portIndex, FLNBH24_EN, 1);
      rc |= ChipSetField(portIndex, FLNBH24_LLC, 1);
      rc |= ChipSetField(portIndex, FLNBH24_VSEL, polarization == HORIZONTAL ? 1 : 0);
      break;
    case NOPOLARIZATION:
      rc |= ChipSetField(portIndex, FLNBH24_EN, 0);
      break;
    default:
      break;
  }
  S32 read_rc = 0;
  U8 reg;
  {
    std::lock_guard<std::mutex> lock(g_chip_lock[portIndex]);
    reg = ChipGetOneRegister(&read_rc, portIndex, ChipAddress(portIndex), RLNBH24_REGS);
  }
  // A failed field write is a failure too: the supply is not what was asked for.
  if (rc != 0 || read_rc != 0) {
    hal::console_write("LNBH24_SetPolarization fail!\r\n ");
  } else {
    hal::console_printf("LNBH24_SetPolarization succ! sReg: 0x%02X \r\n ", reg);
  }
}

// LNB_STATUS_ON is 0 and LNB_STATUS_OFF is 1, so a boolean must not be passed as the power state.
S32 LNBH24_SetPower(U32 portIndex, LNB_Power_t power) {
  if (!HasChip(portIndex)) return 0;
  if (power == LNB_STATUS_ON) return ChipSetField(portIndex, FLNBH24_EN, 1);
  if (power == LNB_STATUS_OFF) return ChipSetField(portIndex, FLNBH24_EN, 0);
  return 0;
}

LNB_Error_t LNBH24_GetPower(U32 portIndex, LNB_Power_t* power) {
  if (!HasChip(portIndex) || power == nullptr) return LNB_NO_ERR;
  S32 rc = 0;
  U8 reg;
  {
    std::lock_guard<std::mutex> lock(g_chip_lock[portIndex]);
    reg = ChipGetOneRegister(&rc, portIndex, ChipAddress(portIndex), RLNBH24_REGS);
  }
  if (rc == 0) *power = (reg & FLNBH24_EN) != 0 ? LNB_STATUS_ON : LNB_STATUS_OFF;
  return LNB_NO_ERR;
}

LNB_Error_t LNBH24_GetStatus(U32 portIndex, LNB_Status_t* status) {
  if (!HasChip(portIndex) || status == nullptr) return LNB_ERR;
  S32 rc = 0;
  U8 reg;
  {
    std::lock_guard<std::mutex> lock(g_chip_lock[portIndex]);
    reg = ChipGetOneRegister(&rc, portIndex, ChipAddress(portIndex), RLNBH24_REGS);
  }
  if (rc != 0) return LNB_ERR;
  // The flags combine by OR: 1 | 2 is 3, which is LNB_STATUS_SHORTCIRCUIT_OVERTEMPERATURE, so the
  // cast below yields a named value.
  U32 s = LNB_STATUS_NORMAL;
  if ((reg & FLNBH24_OLF) != 0) s |= LNB_STATUS_SHORT_CIRCUIT;
  if ((reg & FLNBH24_OTF) != 0) s |= LNB_STATUS_OVER_TEMPERATURE;
  *status = static_cast<LNB_Status_t>(s);
  return LNB_NO_ERR;
}
