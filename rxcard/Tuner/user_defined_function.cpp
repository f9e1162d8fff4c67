/*
 * Connects the AVL6381 driver to the Linux I2C buses, the sleep service and POSIX semaphores.
 * Transfers pick the bus from the port and pass through the checked helpers of tuner_bsp, whose
 * true or false becomes a driver code.
 */
#include "Tuner/user_defined_function.h"

#include "Tuner/bsp_common.h"
#include "hal/clock.h"

namespace {

// Bus of a port: 1 for ports 0 and 1, 0 for every other port.
U8 BusOf(U32 port) { return port < 2 ? 1 : 0; }

}  // namespace

AVL6381_ErrorCode AVL6381_IBSP_Initialize(void) { return AVL6381_EC_OK; }
AVL6381_ErrorCode AVL6381_IBSP_Reset(void) { return AVL6381_EC_OK; }
AVL6381_ErrorCode AVL6381_IBSP_Dispose(void) { return AVL6381_EC_OK; }

AVL6381_ErrorCode AVL6381_IBSP_Delay(U32 uiDelay_ms) {
  // Widened before multiplying: in 32 bits the product would wrap above 4,294,967 ms.
  hal::sleep_us(uint64_t{uiDelay_ms} * 1000);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode AVL6381_IBSP_I2C_Read(U32 uiPort, U16 usAddr, U8* pucBuff, U16* puiSize) {
  if (!tuner_bsp::BusRead(BusOf(uiPort), usAddr, pucBuff, puiSize)) {
    // Also runs when the size itself was refused: a request for 300 bytes fails the 255 limit and
    // has all 300 cleared.
    tuner_bsp::ZeroRead(pucBuff, puiSize);
    return AVL6381_EC_I2C_FAIL;
  }
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode AVL6381_IBSP_I2C_Write(U32 uiPort, U16 usAddr, const U8* pucBuff, U16* puiSize) {
  return tuner_bsp::BusWrite(BusOf(uiPort), usAddr, pucBuff, puiSize) ? AVL6381_EC_OK : AVL6381_EC_I2C_FAIL;
}

AVL6381_ErrorCode AVL6381_IBSP_InitSemaphore(AVL6381_semaphore* pSemaphore) {
  return tuner_bsp::SemInit(pSemaphore) ? AVL6381_EC_OK : AVL6381_EC_WARNING;
}
AVL6381_ErrorCode AVL6381_IBSP_WaitSemaphore(AVL6381_semaphore* pSemaphore) {
  // A wait interrupted by a signal is resumed inside SemWait, so a warning means a null pointer or
  // another error.
  return tuner_bsp::SemWait(pSemaphore) ? AVL6381_EC_OK : AVL6381_EC_WARNING;
}
AVL6381_ErrorCode AVL6381_IBSP_ReleaseSemaphore(AVL6381_semaphore* pSemaphore) {
  return tuner_bsp::SemPost(pSemaphore) ? AVL6381_EC_OK : AVL6381_EC_WARNING;
}
