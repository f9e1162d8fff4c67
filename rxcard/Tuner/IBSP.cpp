/*
 * Carries the I2C traffic of the AVL6211 driver, turning a port number into a bus and a chip
 * address according to the card type. Reads and writes both look the port up first, then check the
 * buffer and size, and finally use either a hardware or a software bus. A port without a place, a
 * rejected size and a bus error all end in the same I2C failure code. The remaining hooks, apart
 * from the delay, do nothing and report success.
 */
#include "Tuner/IBSP.h"

#include <cstring>

#include "Driver/I2C/i2c_sw.h"
#include "Tuner/bsp_common.h"
#include "Tuner/tuner_type.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

constexpr U32 kPorts = 8;
constexpr U32 kCiPorts = 4;
// Addresses of the AVL6211 chips on the card with CI slots, by port.
const U16 s2_ciTunerAddr[kCiPorts] = {0x0D, 0x0C, 0x0D, 0x0C};

// Where a port's chip sits: a hardware bus (0, 1) or a software bus.
struct Place {
  bool found = false;
  bool soft = false;
  U8 bus = 0;
  U16 address = 0;
};

// On the CI card, ports 0-1 use hardware bus 1 and ports 2-3 bus 0, with addresses from the table,
// so chip may be null. On the FTA card, ports 0-1 and 2-3 use hardware buses 0 and 1, ports 4-5
// and 6-7 the two software buses, and the address comes from chip.
Place PlaceOf(U32 port, const AVL_DVBSx_Chip* chip) {
  Place p;
  switch (Tuner_GetTunerType()) {
    case TUNER_S2_CI:
      if (port >= kCiPorts) return p;
      p.bus = port < 2 ? 1 : 0;
      p.address = s2_ciTunerAddr[port];
      break;
    case TUNER_S2_FTA:
      if (chip == nullptr) return p;
      if (port < 4) {
        p.bus = port < 2 ? 0 : 1;
      } else {
        p.soft = true;
        p.bus = port < 6 ? I2CSW_0 : I2CSW_1;
      }
      p.address = chip->m_SlaveAddr;
      break;
    default:
      return p;  // no AVL6211 on this card
  }
  p.found = true;
  return p;
}

}  // namespace

AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_Initialize(void) { return AVL_DVBSx_EC_OK; }
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_Dispose(void) { return AVL_DVBSx_EC_OK; }
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_I2COpen(void) { return AVL_DVBSx_EC_OK; }

AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_Delay(U32 uiMS) {
  // Widening before the multiplication matters for long delays: 5000000 ms is 5000000000 us, which
  // does not fit in 32 bits.
  hal::sleep_us(uint64_t{uiMS} * 1000);
  return AVL_DVBSx_EC_OK;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_I2CRead(U32 uiPort, const AVL_DVBSx_Chip* pAVLChip, U8* pucBuff, U16* puiSize) {
  // Starting from a failure value makes an unplaced port or a refused size take the same error
  // path as a bus error.
  int ret = -1;
  const Place p = uiPort < kPorts ? PlaceOf(uiPort, pAVLChip) : Place{};
  if (p.found && tuner_bsp::SizeOk(pucBuff, puiSize)) {
    ret = p.soft ? I2CSW_ReadSeq(static_cast<I2CSW_IDX_T>(p.bus), static_cast<U8>(p.address), pucBuff,
                                 static_cast<U8>(*puiSize))
                 : i2c_receive_msg(p.bus, static_cast<U8>(p.address), pucBuff, static_cast<I2C_MSG_LEN_T>(*puiSize));
  }
  if (ret != 0) {
    tuner_bsp::ZeroRead(pucBuff, puiSize);
    hal::console_printf("***** error, i2c read port%d , ret %d \r\n", static_cast<int>(uiPort), ret);
    return AVL_DVBSx_EC_I2CFail;
  }
  return AVL_DVBSx_EC_OK;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_I2CWrite(U32 uiPort, const AVL_DVBSx_Chip* pAVLChip, const U8* pucBuff,
                                            U16* puiSize) {
  // A write to a port outside the range is dropped and reported as success, whereas a read from
  // one fails.
  if (uiPort >= kPorts) return AVL_DVBSx_EC_OK;
  int ret = -1;
  const Place p = PlaceOf(uiPort, pAVLChip);
  if (p.found && tuner_bsp::SizeOk(pucBuff, puiSize)) {
    if (p.soft) {
      ret = I2CSW_WriteSeq(static_cast<I2CSW_IDX_T>(p.bus), static_cast<U8>(p.address), pucBuff,
                           static_cast<U8>(*puiSize));
    } else {
      // The hardware bus call gets a local copy, since pucBuff is const. The copy relies on SizeOk
      // having accepted the length for this buffer.
      U8 copy[tuner_bsp::kMaxMessage];
      memcpy(copy, pucBuff, *puiSize);
      ret = i2c_write_msg(p.bus, static_cast<U8>(p.address), copy, static_cast<I2C_MSG_LEN_T>(*puiSize));
    }
  }
  if (ret != 0) {
    hal::console_printf("***** error, i2c write port%d , ret %d \r\n", static_cast<int>(uiPort), ret);
    return AVL_DVBSx_EC_I2CFail;
  }
  return AVL_DVBSx_EC_OK;
}

// The semaphore hooks neither block nor count, so they give the driver no mutual exclusion;
// callers that share a port must serialise their access themselves.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_InitSemaphore(AVL_DVBSx_Semaphore* pSemaphore) { return AVL_DVBSx_EC_OK; }
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_WaitSemaphore(AVL_DVBSx_Semaphore* pSemaphore) { return AVL_DVBSx_EC_OK; }
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_ReleaseSemaphore(AVL_DVBSx_Semaphore* pSemaphore) { return AVL_DVBSx_EC_OK; }
