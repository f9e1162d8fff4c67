/*
 * Connects the AVL6882 driver to the Linux I2C buses, the sleep service and POSIX semaphores.
 * Transfers first check the port, then choose the bus and use the length-checked tuner_bsp
 * helpers, so a bad port and a failed message give different codes.
 */
#include "Tuner/user_defined_function_6882.h"

#include "Tuner/bsp_common.h"
#include "hal/clock.h"

namespace {

constexpr U32 kPorts = 4;

// Bus of a port: 1 for ports 0 and 1, 0 for ports 2 and 3.
U8 BusOf(U32 port) { return port < 2 ? 1 : 0; }

}  // namespace

AVL_ErrorCode AVL6882_IBSP_Initialize(void) { return AVL_EC_OK; }
AVL_ErrorCode AVL6882_IBSP_Reset(void) { return AVL_EC_OK; }
AVL_ErrorCode AVL6882_IBSP_Dispose(void) { return AVL_EC_OK; }

AVL_ErrorCode AVL6882_IBSP_Delay(U32 uiDelay_ms) {
  // The 64-bit product keeps long delays from wrapping.
  hal::sleep_us(uint64_t{uiDelay_ms} * 1000);
  return AVL_EC_OK;
}

AVL_ErrorCode AVL6882_IBSP_I2C_Read(U32 uiPort, U16 usAddr, U8* pucBuff, U16* puiSize) {
  // Checked before BusOf, which would send port 4 and above to bus 0 and so to another port's
  // chip.
  if (uiPort >= kPorts) {
    tuner_bsp::ZeroRead(pucBuff, puiSize);
    return AVL_EC_GENERAL_FAIL;
  }
  if (!tuner_bsp::BusRead(BusOf(uiPort), usAddr, pucBuff, puiSize)) {
    tuner_bsp::ZeroRead(pucBuff, puiSize);
    return AVL_EC_I2C_FAIL;
  }
  return AVL_EC_OK;
}

AVL_ErrorCode AVL6882_IBSP_I2C_Write(U32 uiPort, U16 usAddr, const U8* pucBuff, U16* puiSize) {
  // Nothing is sent for such a port; a null buffer or a size outside 1-255 is refused later, as an
  // I2C failure.
  if (uiPort >= kPorts) return AVL_EC_GENERAL_FAIL;
  return tuner_bsp::BusWrite(BusOf(uiPort), usAddr, pucBuff, puiSize) ? AVL_EC_OK : AVL_EC_I2C_FAIL;
}

AVL_ErrorCode AVL6882_IBSP_InitSemaphore(AVL_semaphore* pSemaphore) {
  // The semaphore starts at 1, so the first wait passes and the next one blocks until a post.
  return tuner_bsp::SemInit(pSemaphore) ? AVL_EC_OK : AVL_EC_WARNING;
}
AVL_ErrorCode AVL6882_IBSP_WaitSemaphore(AVL_semaphore* pSemaphore) {
  return tuner_bsp::SemWait(pSemaphore) ? AVL_EC_OK : AVL_EC_WARNING;
}
AVL_ErrorCode AVL6882_IBSP_ReleaseSemaphore(AVL_semaphore* pSemaphore) {
  return tuner_bsp::SemPost(pSemaphore) ? AVL_EC_OK : AVL_EC_WARNING;
}
