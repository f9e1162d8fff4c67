// Lower layer of the AVL6381 driver: chip state, register access, boot, firmware mailbox,
// clocks, SDRAM, pins, version, mode dispatch and the 64-bit helpers.
#include <cstring>

#include "Tuner/DVBC/AVL6381/avl6381_internal.h"
#include "avl6381/avl6381_fw.h"

using namespace avl6381;

// ProgramPLL fills in the clock frequencies here, and the SDRAM timing, tuner I2C divider and
// error-statistics window are computed from them. Those steps must therefore follow PLL
// programming.
AVL6381_Chip gsAVL6381Chip[AVL6381_PORT_NUM];
// A value of 1 makes the boot use the freeze image and its own set of start-up register values.
U8 gAVL6381freezeflag[AVL6381_PORT_NUM];
// Set by ResetFwData_6381; it takes priority over the freeze flag and the start-up mode when the
// image is chosen.
U8 gucAVL6381CustomizeFwData[AVL6381_PORT_NUM];
U32 guiDTMBSymbolRateSps[AVL6381_PORT_NUM];

namespace {

AVL6381_semaphore g_i2c_sem[AVL6381_PORT_NUM];
U8 g_i2c_sem_made[AVL6381_PORT_NUM];
U32 g_custom_size[AVL6381_PORT_NUM];  // size of the caller-supplied image
// Recursive because guarded functions call each other on the same port, as SendRxOP_6381 does with
// GetRxOP_Status_6381; a plain mutex would deadlock there.
std::recursive_mutex g_port_mutex[AVL6381_PORT_NUM];

constexpr U16 kMaxWriteData = 60;   // data bytes of one write transaction
constexpr U16 kMaxReadPiece = 64;   // bytes of one read transaction
// Leaves room for the 3 address bytes: 65532 + 3 = 65535, the largest length that fits the 16-bit
// size in SendBlock.
constexpr U32 kMaxBlock = 0xFFFF - 3;  // data bytes of one image block (size is 16-bit)

AVL6381_ErrorCode Delay(U32 ms) { return AVL6381_IBSP_Delay(ms); }

}  // namespace

// 30, 16, 24 and 27 MHz crystals, DTMB then DVB-C for each.
#define AVL6381_PLL_ROWS                                                                                      \
  {30000000, 2, 50, 3, 5, 300000000, 1, 34, 3, 12, 25, 32, 0, 110, 15, 170000000, 81600000, 63750000},      \
      {30000000, 2, 44, 3, 6, 220000000, 1, 34, 3, 12, 25, 32, 0, 110, 15, 170000000, 81600000, 63750000},  \
      {16000000, 1, 42, 3, 5, 268800000, 1, 54, 3, 10, 24, 27, 1, 110, 15, 172800000, 72000000, 64000000},  \
      {16000000, 1, 42, 3, 6, 224000000, 1, 54, 3, 10, 24, 27, 1, 110, 15, 172800000, 72000000, 64000000},  \
      {24000000, 2, 50, 3, 4, 300000000, 1, 35, 3, 10, 21, 28, 0, 110, 15, 168000000, 80000000, 60000000},  \
      {24000000, 2, 55, 3, 6, 220000000, 1, 35, 3, 10, 21, 28, 0, 110, 15, 168000000, 80000000, 60000000},  \
      {27000000, 3, 74, 3, 5, 266400000, 1, 32, 3, 10, 24, 27, 0, 110, 15, 172800000, 72000000, 64000000},  \
      {27000000, 1, 37, 3, 9, 222000000, 1, 32, 3, 10, 24, 27, 0, 110, 15, 172800000, 72000000, 64000000}
const AVL6381_PLL_Conf gAVL6381PLLConfig[AVL6381_PORT_NUM][8] = {
    {AVL6381_PLL_ROWS}, {AVL6381_PLL_ROWS}, {AVL6381_PLL_ROWS}, {AVL6381_PLL_ROWS}};
#undef AVL6381_PLL_ROWS

#define AVL6381_SLEEP_ROWS                                                                                   \
  {30000000, 2, 44, 3, 12, 110000000, 1, 34, 3, 24, 32, 32, 0, 110, 15, 85000000, 63750000, 63750000},      \
      {16000000, 1, 42, 3, 12, 112000000, 1, 54, 3, 20, 27, 27, 0, 110, 15, 86400000, 64000000, 64000000},  \
      {24000000, 2, 55, 3, 12, 110000000, 1, 35, 3, 20, 28, 28, 0, 110, 15, 84000000, 60000000, 60000000},  \
      {27000000, 1, 37, 3, 18, 111000000, 1, 32, 3, 20, 27, 27, 0, 110, 15, 86400000, 64000000, 64000000}
// One row per crystal, indexed by port and then by ueRefConfig in SetSleepClock_6381, so the row
// order must match that setting.
const AVL6381_PLL_Conf gAVL6381SleepPLLConfig[AVL6381_PORT_NUM][4] = {
    {AVL6381_SLEEP_ROWS}, {AVL6381_SLEEP_ROWS}, {AVL6381_SLEEP_ROWS}, {AVL6381_SLEEP_ROWS}};
#undef AVL6381_SLEEP_ROWS

// m_SDRAM_TWR and m_SDRAM_CAS_Latency are already clock counts; the other values are nanoseconds
// and pass through ConvertNsToSDRAM_Clocks.
const AVL6381_SDRAM_Conf gAVL6381SDRAMConfig[AVL6381_PORT_NUM] = {
    {63, 84, 84, 1, 42, 21, 42, 2}, {63, 84, 84, 1, 42, 21, 42, 2}, {63, 84, 84, 1, 42, 21, 42, 2},
    {63, 84, 84, 1, 42, 21, 42, 2}};

// ---------------------------------------------------------------- port lock
AVL6381_PortGuard::AVL6381_PortGuard(U32 port) : mutex_(port < AVL6381_PORT_NUM ? &g_port_mutex[port] : nullptr) {
  // A port number out of range leaves the pointer null, so nothing is locked and the mutex array
  // is not indexed past its end.
  if (mutex_ != nullptr) mutex_->lock();
}
AVL6381_PortGuard::~AVL6381_PortGuard() {
  if (mutex_ != nullptr) mutex_->unlock();
}

// ---------------------------------------------------------------- byte order
void ChunkAddr_6381(U32 uiAddr, U8* pBuff) {
  // The chip takes 24-bit addresses, high byte first; bits 24 to 31 are dropped. 0x149104 is sent
  // as 14 91 04.
  pBuff[0] = static_cast<U8>(uiAddr >> 16);
  pBuff[1] = static_cast<U8>(uiAddr >> 8);
  pBuff[2] = static_cast<U8>(uiAddr);
}
void Chunk16_6381(U16 uiData, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uiData >> 8);
  pBuff[1] = static_cast<U8>(uiData);
}
void Chunk32_6381(U32 uiData, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uiData >> 24);
  pBuff[1] = static_cast<U8>(uiData >> 16);
  pBuff[2] = static_cast<U8>(uiData >> 8);
  pBuff[3] = static_cast<U8>(uiData);
}
U16 DeChunk16_6381(const U8* pBuff) { return static_cast<U16>(pBuff[0] << 8 | pBuff[1]); }
U32 DeChunk32_6381(const U8* pBuff) {
  // Each byte is widened to U32 before the shift; as a plain int, a top byte of 0x80 or more would
  // be shifted into the sign bit.
  return U32{pBuff[0]} << 24 | U32{pBuff[1]} << 16 | U32{pBuff[2]} << 8 | U32{pBuff[3]};
}

// ---------------------------------------------------------------- register access
AVL6381_ErrorCode I2C_Read_6381(U32 port, U16 usAddr, U32 uiOffset, U8* pucBuff, U16 uiSize) {
  AVL6381_GUARD(port);
  // The address is sent once in a write of its own, and the data then follows in reads of at most
  // 64 bytes. Later pieces send no new address, so the chip has to keep counting on from the
  // first. 150 bytes are read as 64, 64 and 22.
  U8 address[3];
  ChunkAddr_6381(uiOffset, address);
  U16 n = 3;
  AVL6381_ErrorCode r = AVL6381_IBSP_I2C_Write(port, usAddr, address, &n);
  // Without a valid address the reads would return data from some other place, so the buffer is
  // left untouched.
  if (r != AVL6381_EC_OK) return r;
  U16 done = 0;
  while (done < uiSize) {
    U16 piece = static_cast<U16>(uiSize - done > kMaxReadPiece ? kMaxReadPiece : uiSize - done);
    r |= AVL6381_IBSP_I2C_Read(port, usAddr, pucBuff + done, &piece);
    done = static_cast<U16>(done + piece);
  }
  return r;
}

// The buffer starts with the 3 address bytes and uiSize includes them. Long data is cut up, and
// each piece gets its own advanced address: 150 data bytes go out as 60, 60 and 30 at offsets 0,
// 60 and 120.
AVL6381_ErrorCode I2C_Write_6381(U32 port, U16 usAddr, const U8* pucBuff, U16 uiSize) {
  AVL6381_GUARD(port);
  // Fewer than 3 bytes hold no full address, and the subtraction for the data length below would
  // wrap.
  if (uiSize < 3) return AVL6381_EC_GENERAL_FAIL;
  // Each piece is built apart: the chip address, then up to 60 data bytes.
  U8 piece[3 + kMaxWriteData];
  U32 address = U32{pucBuff[0]} << 16 | U32{pucBuff[1]} << 8 | pucBuff[2];
  const U8* data = pucBuff + 3;
  U16 left = static_cast<U16>(uiSize - 3);
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  for (;;) {
    const U16 n = left > kMaxWriteData ? kMaxWriteData : left;
    ChunkAddr_6381(address, piece);
    memcpy(piece + 3, data, n);
    U16 size = static_cast<U16>(n + 3);
    // Error codes are collected while the remaining pieces are still sent, so a failure can leave
    // the block partly written.
    r |= AVL6381_IBSP_I2C_Write(port, usAddr, piece, &size);
    // Tested before moving on, so exactly 60 bytes end after one piece, and a bare address still
    // gives one write.
    if (left <= kMaxWriteData) break;
    data += n;
    left = static_cast<U16>(left - n);
    address += n;
  }
  return r;
}

// On failure the target keeps its old value, so callers preset it. The 16-bit and 32-bit reads do
// the same.
AVL6381_ErrorCode I2C_Read8_6381(U32 port, U16 usAddr, U32 uiAddr, U8* puiData) {
  U8 b[1];
  const AVL6381_ErrorCode r = I2C_Read_6381(port, usAddr, uiAddr, b, 1);
  if (r == AVL6381_EC_OK) *puiData = b[0];
  return r;
}
AVL6381_ErrorCode I2C_Read16_6381(U32 port, U16 usAddr, U32 uiAddr, U16* puiData) {
  U8 b[2];
  const AVL6381_ErrorCode r = I2C_Read_6381(port, usAddr, uiAddr, b, 2);
  if (r == AVL6381_EC_OK) *puiData = DeChunk16_6381(b);
  return r;
}
AVL6381_ErrorCode I2C_Read32_6381(U32 port, U16 usAddr, U32 uiAddr, U32* puiData) {
  U8 b[4];
  const AVL6381_ErrorCode r = I2C_Read_6381(port, usAddr, uiAddr, b, 4);
  if (r == AVL6381_EC_OK) *puiData = DeChunk32_6381(b);
  return r;
}
// Address and value share one buffer, so the register is written in a single bus transaction.
AVL6381_ErrorCode I2C_Write8_6381(U32 port, U16 usAddr, U32 uiAddr, U8 ucData) {
  U8 b[4];
  ChunkAddr_6381(uiAddr, b);
  b[3] = ucData;
  return I2C_Write_6381(port, usAddr, b, 4);
}
AVL6381_ErrorCode I2C_Write16_6381(U32 port, U16 usAddr, U32 uiAddr, U16 uiData) {
  U8 b[5];
  ChunkAddr_6381(uiAddr, b);
  Chunk16_6381(uiData, b + 3);
  return I2C_Write_6381(port, usAddr, b, 5);
}
AVL6381_ErrorCode I2C_Write32_6381(U32 port, U16 usAddr, U32 uiAddr, U32 uiData) {
  U8 b[7];
  ChunkAddr_6381(uiAddr, b);
  Chunk32_6381(uiData, b + 3);
  return I2C_Write_6381(port, usAddr, b, 7);
}

// The bus semaphore is created once per port; later calls find the flag set and return OK.
AVL6381_ErrorCode I2C_Initialize_6381(U32 port) {
  AVL6381_GUARD(port);
  if (g_i2c_sem_made[port]) return AVL6381_EC_OK;
  g_i2c_sem_made[port] = 1;
  return AVL6381_IBSP_InitSemaphore(&g_i2c_sem[port]);
}

AVL6381_ErrorCode InitSemaphore_6381(U32 port) {
  AVL6381_GUARD(port);
  // Unlike the bus semaphore, the receiver semaphore is initialised on each call.
  AVL6381_ErrorCode r = AVL6381_IBSP_InitSemaphore(&gsAVL6381Chip[port].m_semRx);
  return r | I2C_Initialize_6381(port);
}

// ---------------------------------------------------------------- image walk
AVL6381_ErrorCode AVL6381_WalkImage(const U8* image, U32 size, AVL6381_BlockSink block, void* ctx) {
  // An image is a 4-byte header followed by blocks of length word, address word and data, all high
  // byte first. It ends at a zero length or exactly at its size. A null sink makes the walk a pure
  // check.
  if (image == nullptr || size < 4) return AVL6381_EC_GENERAL_FAIL;
  // Check every block first, so that a bad image sends nothing.
  for (int pass = 0; pass < 2; ++pass) {
    U32 o = 4;
    while (o != size) {
      // Must come before the length is read, or the read could run past the end of the image.
      if (size - o < 4) return AVL6381_EC_GENERAL_FAIL;
      const U32 n = DeChunk32_6381(image + o);
      if (n == 0) break;
      // The length is compared with what remains rather than added to the offset, because o + 8 +
      // n could wrap: n = 0xFFFFFFF8 would lead back to o and pass such a test.
      if (size - o < 8 || n > size - o - 8 || n > kMaxBlock) return AVL6381_EC_GENERAL_FAIL;
      if (pass == 1 && block != nullptr) {
        // Only the low 24 bits are an address for the chip. An error from the sink ends the walk
        // at once.
        const AVL6381_ErrorCode r = block(ctx, DeChunk32_6381(image + o + 4) & 0xFFFFFF, image + o + 8, n);
        if (r != AVL6381_EC_OK) return r;
      }
      // The checks above keep this at or below size, so the loop's test for equality is sure to
      // end it.
      o += 8 + n;
    }
  }
  return AVL6381_EC_OK;
}

namespace {

// Context passed through WalkImage to SendBlock; result gathers the bus errors of all blocks.
struct Download {
  U32 port;
  AVL6381_ErrorCode result;
};

// Sends one block as the chip expects it: the 3 low address bytes, then the data.
AVL6381_ErrorCode SendBlock(void* ctx, U32 address, const U8* data, U32 length) {
  auto* d = static_cast<Download*>(ctx);
  // The chip takes the low 3 bytes of the block's address word, which sit right before the data.
  (void)address;
  // Relies on data pointing into the image just behind its address word, so data - 3 is the start
  // of the 24-bit address and nothing needs copying. The block limit in WalkImage keeps length + 3
  // within 16 bits.
  d->result |= I2C_Write_6381(d->port, Addr(d->port), data - 3, static_cast<U16>(length + 3));
  // Returning OK keeps the walk going after a failed write; the failure is kept in the context for
  // the boot to pick up.
  return AVL6381_EC_OK;
}

struct Image {
  const U8* data;
  U32 size;
};

// Priority is the caller's image, then the freeze image, then the one for the start-up mode. A
// start-up mode other than DTMB gets the DVB-C image.
Image ImageOf(U32 port) {
  const AVL6381_Chip& c = gsAVL6381Chip[port];
  if (gucAVL6381CustomizeFwData[port]) return {c.m_pInitialData, g_custom_size[port]};
  if (gAVL6381freezeflag[port] == 1) return {AVL6381_freezeData_DTMB, sizeof AVL6381_freezeData_DTMB};
  if (c.ucStartupMode == AVL_DEMOD_MODE_DTMB) return {AVL6381_FwData_DTMB, sizeof AVL6381_FwData_DTMB};
  return {AVL6381_FwData_DVBC, sizeof AVL6381_FwData_DVBC};
}

// PLL programming of a boot (sleep = false) or of the sleep clocks.
AVL6381_ErrorCode ProgramPLL(const AVL6381_PLL_Conf* p, U32 port, bool sleep) {
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  // Divider registers hold the divider minus one, so a divider of 2 is written as 1; the bwadj
  // values are written unchanged.
  r |= Wr32(port, 0x1000C0, p->m_Demod_PLL_DivR - 1U);
  r |= Wr32(port, 0x1000C4, p->m_Demod_PLL_DivF - 1U);
  r |= Wr32(port, 0x1000D4, p->m_Demod_PLL_bwadj);
  r |= Wr32(port, 0x1000C8, p->m_Demod_PLL_od - 1U);
  r |= Wr32(port, 0x100080, p->m_Aux_PLL_DivR - 1U);
  r |= Wr32(port, 0x100084, p->m_Aux_PLL_DivF - 1U);
  r |= Wr32(port, 0x100094, p->m_Aux_PLL_bwadj);
  r |= Wr32(port, 0x100088, p->m_Aux_PLL_od - 1U);
  r |= Wr32(port, 0x10008C, p->m_Aux_PLL_od2 - 1U);
  r |= Wr32(port, 0x100090, p->m_Aux_PLL_od3 - 1U);
  // The new dividers are in place before this reset pulse, and the 1 ms pause comes before the DLL
  // phases are set.
  r |= Wr32(port, 0x100000, 0);  // hw_AVL6381_clock_reset
  r |= Wr32(port, 0x100000, 1);
  r |= Delay(1);
  r |= Wr32(port, 0x100018, p->m_DDLL_out_phase);
  r |= Wr32(port, 0x10001C, p->m_DDLL_read_phase);
  if (sleep) {
    r |= Wr32(port, 0x100008, 0);
    r |= Wr32(port, 0x100008, 1);
    r |= Wr32(port, 0x100008, 0);
  } else {
    r |= Wr32(port, 0x100010, 1);  // hw_AVL6381_dll_deglitch_mode
    r |= Wr32(port, 0x100008, 1);
    r |= Wr32(port, 0x100008, 0);
  }
  AVL6381_Chip& c = gsAVL6381Chip[port];
  // With the PLL as ADC clock, a boot records half the table frequency and sleep the full one.
  // Otherwise the ADC runs at the crystal frequency.
  if (p->m_use_pll_adc) {
    c.m_ADCFrequency_Hz = sleep ? p->m_ADC_Frequency_Hz : p->m_ADC_Frequency_Hz / 2;
    r |= Wr32(port, 0x10403C, 12);  // hw_AVL6381_adc_clock_sel
  } else {
    c.m_ADCFrequency_Hz = p->m_RefFrequency_Hz;
  }
  // Recorded for later steps, which read these fields rather than the PLL table.
  c.m_RefFrequency_Hz = p->m_RefFrequency_Hz;
  c.m_DemodFrequency_Hz = p->m_DemodFrequency_Hz;
  c.m_SDRAMFrequency_Hz = p->m_SDRAM_Frequency_Hz;
  c.m_FECFrequency_Hz = p->m_FEC_Frequency_Hz;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- chip control
AVL6381_ErrorCode SetPLL_6381(const AVL6381_PLL_Conf* pPLL_Conf, U32 port) {
  AVL6381_GUARD(port);
  return ProgramPLL(pPLL_Conf, port, false);
}

// Boots the chip: hold the core in reset, program the clocks, load the image, set the start-up
// registers, release the core. OK means the sequence was written, not that the firmware runs;
// CheckChipReady_6381 tells that.
AVL6381_ErrorCode IBase_Initialize_6381(const AVL6381_PLL_Conf* pPLL_Conf, U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = Wr32(port, kTopSrst, 1);
  r |= SetPLL_6381(pPLL_Conf, port);
  const Image image = ImageOf(port);
  // A bus error so far ends the boot before any image data is sent.
  if (r != AVL6381_EC_OK) return r;
  // A truncated, overrunning or oversized block stops the boot with the processor held.
  if (AVL6381_WalkImage(image.data, image.size, nullptr, nullptr) != AVL6381_EC_OK) return AVL6381_EC_GENERAL_FAIL;
  Download d{port, AVL6381_EC_OK};
  AVL6381_WalkImage(image.data, image.size, SendBlock, &d);
  r |= d.result;
  // The freeze image needs different values in the three registers after this one, so the flag
  // must not change between choosing the image and this point.
  r |= Wr32(port, 0x228, 0x280000);
  if (gAVL6381freezeflag[port] == 1) {
    r |= Wr32(port, 0x22C, 0x2D0008);
    r |= Wr32(port, 0x230, 0x28CB00);
    r |= Wr32(port, 0x234, 0x2F2C08);
  } else {
    r |= Wr32(port, 0x22C, 0x2D4000);
    r |= Wr32(port, 0x230, 0x28A000);
    r |= Wr32(port, 0x234, 0x2E8000);
  }
  const U8 mode = gsAVL6381Chip[port].ucStartupMode;
  r |= Wr8(port, 0x225, 1);
  // This register gets 0 for DTMB and 1 for other modes, while the word written next carries the
  // mode value itself.
  r |= Wr8(port, kDemodMode, mode == AVL_DEMOD_MODE_DTMB ? 0 : 1);
  r |= Wr16(port, 0x2D0000, mode);
  r |= Wr16(port, 0x2D0002, 0);
  // Cleared while the core is still held, so a ready mark left from an earlier run cannot be taken
  // for the new one. Releasing the reset has to stay the last write.
  r |= Wr32(port, kCoreReadyWord, 0);
  r |= Wr32(port, kTopSrst, 0);
  return r;
}

// Ready means the core is out of reset and the firmware has written its magic word. A bus error is
// returned as such, so callers can tell it from a core that is not ready yet.
AVL6381_ErrorCode CheckChipReady_6381(U32 port) {
  AVL6381_GUARD(port);
  U32 srst = 0, ready = 0;
  const AVL6381_ErrorCode r1 = Rd32(port, kTopSrst, &srst);
  const AVL6381_ErrorCode r2 = Rd32(port, kCoreReadyWord, &ready);
  if ((r1 | r2) != AVL6381_EC_OK) return r1 | r2;
  return (srst == 1 || ready != kReadyMagic) ? AVL6381_EC_GENERAL_FAIL : AVL6381_EC_OK;
}

// The command word serves as the mailbox: nonzero means the last command is still pending, zero
// that the next one may be sent.
AVL6381_ErrorCode GetRxOP_Status_6381(U32 port) {
  AVL6381_GUARD(port);
  U32 word = 0;
  const AVL6381_ErrorCode r = Rd32(port, kFwCommand, &word);
  if (r != AVL6381_EC_OK) return r;
  return word != 0 ? AVL6381_EC_RUNNING : AVL6381_EC_OK;
}

// Waits for the mailbox to empty, then posts the command without waiting for it to finish. A
// failed status read counts as busy too. After 21 tries of 10 ms each, about 210 ms, it gives up
// with AVL6381_EC_RUNNING.
AVL6381_ErrorCode SendRxOP_6381(U8 ucOpCmd, U32 port) {
  AVL6381_GUARD(port);
  unsigned waits = 0;
  while (GetRxOP_Status_6381(port) != AVL6381_EC_OK) {
    Delay(10);
    if (++waits == 21) return AVL6381_EC_RUNNING;
  }
  // The command sits in the top byte of the word, so command 5 is written as 0x05000000.
  return Wr32(port, kFwCommand, U32{ucOpCmd} << 24);
}

U32 ConvertNsToSDRAM_Clocks(U32 uiSDRAMFrequency_Hz, U16 usValue_ns) {
  // Fixed-point form of ns × f / 10^9, with 419 / 2^22 standing for 1/10000. The 41943 takes off
  // about 0.01 clock so that a tiny excess does not cost a whole clock.
  const U32 v = U32{usValue_ns} * (uiSDRAMFrequency_Hz / 100000) * 419 - 41943;
  // Adding 2^22 - 1 rounds up, so a delay is not cut short. 63 ns at 170 MHz is 10.71 clocks and
  // gives 11.
  return (v + (1U << 22) - 1) >> 22;
}

// Turns the timings into clock counts for the current SDRAM frequency, then has the firmware start
// the memory. The command is only posted here; completion shows in GetRxOP_Status_6381.
AVL6381_ErrorCode InitSDRAM_6381(U32 port) {
  AVL6381_GUARD(port);
  const U32 f = gsAVL6381Chip[port].m_SDRAMFrequency_Hz;
  const AVL6381_SDRAM_Conf& s = gAVL6381SDRAMConfig[port];
  AVL6381_ErrorCode r = Wr32(port, kSdramConfig, 0x70A00);
  const U32 trc = ConvertNsToSDRAM_Clocks(f, s.m_SDRAM_TRC), txsr = ConvertNsToSDRAM_Clocks(f, s.m_SDRAM_TXSR),
            trcar = ConvertNsToSDRAM_Clocks(f, s.m_SDRAM_TRCAR), trp = ConvertNsToSDRAM_Clocks(f, s.m_SDRAM_TRP),
            trcd = ConvertNsToSDRAM_Clocks(f, s.m_SDRAM_TRCD), tras = ConvertNsToSDRAM_Clocks(f, s.m_SDRAM_TRAS);
  // Each byte holds a clock count minus one. The masks keep a large value from spilling into its
  // neighbour; the top field needs none, since its excess bits are shifted out.
  r |= Wr32(port, kSdramTiming0,
            (trc - 1) << 24 | ((txsr - 1) & 0xFF) << 16 | ((trcar - 1) & 0xFF) << 8 | ((s.m_SDRAM_TWR - 1U) & 0xFF));
  r |= Wr32(port, kSdramTiming1,
            (trp - 1) << 24 | ((trcd - 1) & 0xFF) << 16 | ((tras - 1) & 0xFF) << 8 |
                ((s.m_SDRAM_CAS_Latency - 1U) & 0xFF));
  r |= SendRxOP_6381(OP_RX_INIT_SDRAM, port);
  return r;
}

// Runs the firmware's memory test and polls for its end, for up to 200 pauses of 100 ms, about 20
// seconds, with the port locked throughout.
AVL6381_ErrorCode TestSDRAM_6381(U32* puiTestResult, U32* puiTestPattern, U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = SendRxOP_6381(OP_RX_SDRAM_TEST, port);
  if (r == AVL6381_EC_OK) {
    unsigned polls = 0;
    while (GetRxOP_Status_6381(port) != AVL6381_EC_OK) {
      if (++polls == 201) {
        r |= AVL6381_EC_RUNNING;
        break;
      }
      Delay(100);
    }
  }
  // Both words are read even after a timeout or a failed send, so check the return code before
  // using them.
  r |= Rd32(port, kSdramTestReturn, puiTestPattern);
  r |= Rd32(port, kSdramTestResult, puiTestResult);
  return r;
}

// Sets up the receiver and ADC of the active mode, then the SDRAM. In an unknown mode just the
// SDRAM is set up.
AVL6381_ErrorCode IRx_Initialize_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) {
    r |= DTMB_InitRx_6381(port);
    r |= DTMB_InitADC_6381(port);
  } else if (Mode(port) == AVL_DEMOD_MODE_DVBC) {
    r |= DVBC_InitRx_6381(port);
    r |= DVBC_InitADC_6381(port);
  }
  r |= InitSDRAM_6381(port);
  return r;
}

// The common halt command goes to the firmware first, and after a 2 ms pause the active mode's own
// halt follows.
AVL6381_ErrorCode Halt_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = SendRxOP_6381(OP_RX_HALT, port);
  Delay(2);
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_Halt_6381(port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_Halt_6381(port);
  return r;
}

AVL6381_ErrorCode GetMode_6381(U8* pucActiveMode, U32 port) {
  AVL6381_GUARD(port);
  U32 word = 0;
  const AVL6381_ErrorCode r = Rd32(port, kActiveMode, &word);
  // The mode is the low byte of a 32-bit word; on a read failure the caller's value stays
  // unchanged.
  if (r == AVL6381_EC_OK) *pucActiveMode = static_cast<U8>(word);
  return r;
}

// The block is held in its reset while its control and clock registers are changed, and released
// last.
AVL6381_ErrorCode TunerI2C_Initialize_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = Wr32(port, kTunerI2cSrst, 1);
  r |= Wr32(port, kTunerRptCntrl, 6);
  U32 cntrl = 0;
  r |= Rd32(port, kTunerI2cCntrl, &cntrl);
  r |= Wr32(port, kTunerI2cCntrl, cntrl & ~1U);
  // Dividing by 1000 first keeps the product in 32 bits. At 300 MHz it is 42 × 300000 / 240000 =
  // 52.5, written as 52.
  r |= Wr32(port, kTunerI2cClkDiv, 42 * (gsAVL6381Chip[port].m_DemodFrequency_Hz / 1000) / 240000);
  r |= Wr32(port, kTunerI2cSrst, 0);
  return r;
}

// Restarts the core on the slower sleep clocks without loading an image again, then waits for the
// firmware to report ready.
AVL6381_ErrorCode SetSleepClock_6381(U32 port) {
  AVL6381_GUARD(port);
  const U32 crystal = gsAVL6381Chip[port].m_InputSignal_Info.ueRefConfig;
  // A crystal setting outside the table falls back to the first row.
  const AVL6381_PLL_Conf* p = &gAVL6381SleepPLLConfig[port][crystal < 4 ? crystal : 0];
  AVL6381_ErrorCode r = Wr32(port, kTopSrst, 1);
  r |= ProgramPLL(p, port, true);
  r |= Wr32(port, kCoreReadyWord, 0);
  r |= Wr32(port, kTopSrst, 0);
  unsigned fails = 0;
  // The eleventh failed check gives up, after ten pauses of 20 ms, about 200 ms.
  while (CheckChipReady_6381(port) != AVL6381_EC_OK) {
    if (++fails == 11) {
      r |= AVL6381_EC_GENERAL_FAIL;
      break;
    }
    Delay(20);
  }
  return r;
}

AVL6381_ErrorCode DigitalCoreReset_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = Wr32(port, 0x38FFFC, 0);
  Delay(1);
  return r | Wr32(port, 0x38FFFC, 1);
}

namespace {
AVL6381_ErrorCode SerialSlowRate(U32 port, U32 value) {
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  // Covers five registers, 0x108050 to 0x108060, four bytes apart.
  for (U32 reg = 0x108050; reg <= 0x108060; reg += 4) r |= Wr32(port, reg, value);
  return r;
}
}  // namespace
AVL6381_ErrorCode EnableSerialSlowRate(U32 port) {
  AVL6381_GUARD(port);
  return SerialSlowRate(port, 1);
}
AVL6381_ErrorCode DisableSerialSlowRate(U32 port) {
  AVL6381_GUARD(port);
  return SerialSlowRate(port, 0);
}

// Both version words have the major number in the top byte, the minor in the next and the build in
// the low 16 bits: 0x01020003 is 1.2.3. If the second read fails, m_Chip is already filled while
// m_Patch and m_API are not.
AVL6381_ErrorCode GetVersion_6381(AVL6381_VerInfo* pVerInfo, U32 port) {
  AVL6381_GUARD(port);
  U32 word = 0;
  AVL6381_ErrorCode r = Rd32(port, kRomVer, &word);
  if (r != AVL6381_EC_OK) return r;
  pVerInfo->m_Chip = {static_cast<U8>(word >> 24), static_cast<U8>(word >> 16), static_cast<U16>(word)};
  r = Rd32(port, Mode(port) == AVL_DEMOD_MODE_DTMB ? kDtmbPatchVer : kDvbcPatchVer, &word);
  if (r != AVL6381_EC_OK) return r;
  pVerInfo->m_Patch = {static_cast<U8>(word >> 24), static_cast<U8>(word >> 16), static_cast<U16>(word)};
  pVerInfo->m_API = {AVL6381_API_VER_MAJOR, AVL6381_API_VER_MINOR, AVL6381_API_VER_BUILD};
  return r;
}

// Stores the pointer, not a copy, so the buffer must stay valid as long as the port may be booted.
// Nothing is sent until IBase_Initialize_6381, where WalkImage checks the data and refuses a null
// image.
AVL6381_ErrorCode ResetFwData_6381(const U8* pInitialData, U32 uiSize, U32 port) {
  AVL6381_GUARD(port);
  gsAVL6381Chip[port].m_pInitialData = pInitialData;
  g_custom_size[port] = uiSize;
  gucAVL6381CustomizeFwData[port] = 1;
  return AVL6381_EC_OK;
}

// ---------------------------------------------------------------- pins
namespace {
// Pin registers lie 8 bytes apart, so pin number 3 is at 0x178018. Callers treat a pin beyond
// PIN44 as nothing to do and return OK.
bool PinRegister(AVL6381_PIN_NUMBER pin, U32* reg) {
  if (pin > PIN44) return false;
  *reg = 0x178000 + 8 * static_cast<U32>(pin);
  return true;
}
}  // namespace

AVL6381_ErrorCode SetGPIODir_6381(AVL6381_PIN_NUMBER ePinNumber, AVL6381_PIN_DIRECTION eDir, U32 port) {
  AVL6381_GUARD(port);
  U32 reg;
  if (!PinRegister(ePinNumber, &reg)) return AVL6381_EC_OK;
  if (eDir != PIN_OUTPUT && eDir != PIN_INPUT) return AVL6381_EC_GENERAL_FAIL;
  U32 v = 0;
  AVL6381_ErrorCode r = Rd32(port, reg, &v);
  // The two low bits are cleared together: bit 1 enables the output and bit 0 is its level. A pin
  // switched to output here therefore starts low until SetGPIOVal_6381 is called.
  v &= ~3U;
  if (eDir == PIN_OUTPUT) v |= 2;
  return r | Wr32(port, reg, v);
}

AVL6381_ErrorCode SetGPIOVal_6381(AVL6381_PIN_NUMBER ePinNumber, AVL6381_PIN_VALUE eVal, U32 port) {
  AVL6381_GUARD(port);
  U32 reg;
  if (!PinRegister(ePinNumber, &reg)) return AVL6381_EC_OK;
  U32 v = 0;
  AVL6381_ErrorCode r = Rd32(port, reg, &v);
  // Setting bit 1 along with the level also turns the pin into an output, so no separate direction
  // call is needed.
  v = (v & ~3U) | (static_cast<U32>(eVal) & 1) | 2;
  return r | Wr32(port, reg, v);
}

AVL6381_ErrorCode GetGPIOVal_6381(AVL6381_PIN_NUMBER ePinNumber, AVL6381_PIN_VALUE* peVal, U32 port) {
  AVL6381_GUARD(port);
  U32 reg;
  *peVal = LOGIC_0;
  // The result was preset to LOGIC_0, so a pin without a register reads as low.
  if (!PinRegister(ePinNumber, &reg)) return AVL6381_EC_OK;
  U32 v = 0;
  // The input level is bit 2, apart from the output level in bit 0.
  const AVL6381_ErrorCode r = Rd32(port, reg, &v);
  *peVal = (v & 4) ? LOGIC_1 : LOGIC_0;
  return r;
}

// ---------------------------------------------------------------- mode dispatch
#define AVL6381_DISPATCH(port, call_dtmb, call_dvbc)                 \
  AVL6381_GUARD(port);                                               \
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return call_dtmb;           \
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return call_dvbc;           \
  return AVL6381_EC_OK

// The macro takes the port lock and runs the call for the active mode. In another mode it returns
// OK without touching the output arguments, so OK alone does not prove that a result was written.
AVL6381_ErrorCode AutoLockChannel_6381(U32 port) {
  AVL6381_DISPATCH(port, DTMB_AutoLockChannel_6381(port), DVBC_AutoLockChannel_6381(port));
}
AVL6381_ErrorCode GetRunningLevel_6381(AVL6381_RunningLevel* p, U32 port) {
  AVL6381_DISPATCH(port, DTMB_GetRunningLevel_6381(p, port), DVBC_GetRunningLevel_6381(p, port));
}
AVL6381_ErrorCode InitADC_6381(U32 port) {
  AVL6381_DISPATCH(port, DTMB_InitADC_6381(port), DVBC_InitADC_6381(port));
}
AVL6381_ErrorCode GetCarrierFreqOffset_6381(S32* p, U32 port) {
  AVL6381_DISPATCH(port, DTMB_GetCarrierFreqOffset_6381(p, port), DVBC_GetCarrierFreqOffset_6381(p, port));
}
AVL6381_ErrorCode GetSpectrumInversion_6381(AVL6381_SpectrumInversion* p, U32 port) {
  AVL6381_DISPATCH(port, DTMB_GetSpectrumInversion_6381(p, port), DVBC_GetSpectrumInversion_6381(p, port));
}
AVL6381_ErrorCode GetScatterData_6381(U32* p, U16* n, U32 port) {
  AVL6381_DISPATCH(port, DTMB_GetScatterData_6381(p, n, port), DVBC_GetScatterData_6381(p, n, port));
}
#undef AVL6381_DISPATCH

// Only DTMB acts on the setting; in other modes the request is accepted and ignored.
AVL6381_ErrorCode SetSpectrumPola_6381(AVL6381_SpectrumInversion enumSpectrumPola, U32 port) {
  AVL6381_GUARD(port);
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_SetSpectrumPola_6381(enumSpectrumPola, port);
  return AVL6381_EC_OK;
}

// ---------------------------------------------------------------- 64-bit helpers
namespace {
// The high word is widened before the shift, as shifting a 32-bit value by 32 is undefined.
U64 To64(AVL6381_uint64 v) { return U64{v.m_HighWord} << 32 | v.m_LowWord; }
AVL6381_uint64 From64(U64 v) { return {static_cast<U32>(v >> 32), static_cast<U32>(v)}; }
}  // namespace

void ZTAdd32To64(AVL6381_uint64* pSum, U32 uiAddend) { *pSum = From64(To64(*pSum) + uiAddend); }

// Adds a << 16 into the 64-bit value.
void ZTAddScaled32To64(AVL6381_uint64* pDst, U32 a) { *pDst = From64(To64(*pDst) + (U64{a} << 16)); }

void ZTMultiply32(AVL6381_uint64* pDst, U32 m1, U32 m2) {
  // (h1·2^16 + l1)(h2·2^16 + l2) from the 16-bit halves.
  const U32 h1 = m1 >> 16, l1 = m1 & 0xFFFF, h2 = m2 >> 16, l2 = m2 & 0xFFFF;
  // The high and low half products form the two words, and the cross products are added at 16 bits
  // with carry. For 0x10002 × 0x30004 the words are 3 and 8, the cross products 4 and 6, and the
  // result is 0x3000A0008.
  AVL6381_uint64 r{h1 * h2, l1 * l2};
  ZTAddScaled32To64(&r, h1 * l2);
  ZTAddScaled32To64(&r, l1 * h2);
  *pDst = r;
}

void Multiply32By16(AVL6381_int64* pY, S32 a, S16 b) {
  // Widened before multiplying so the signed product cannot overflow. The sign lives in the high
  // word: -1 × 1 gives -1 and 0xFFFFFFFF.
  const S64 p = S64{a} * b;
  pY->m_HighWord = static_cast<S32>(p >> 32);
  pY->m_LowWord = static_cast<U32>(static_cast<U64>(p));
}

// Returns x / y rounded down; note that the divisor is the first argument.
U32 ZTDivide64(AVL6381_uint64 y, AVL6381_uint64 x) {
  const U64 divisor = To64(y);
  // Zero stands for no usable result, both for a zero divisor and for a quotient above 32 bits, so
  // callers cannot tell these from a true zero.
  if (divisor == 0) return 0;
  const U64 q = To64(x) / divisor;
  return q > 0xFFFFFFFFULL ? 0 : static_cast<U32>(q);
}

U32 GreaterThanOrEqual64(AVL6381_uint64 a, AVL6381_uint64 b) { return To64(a) >= To64(b) ? 1 : 0; }
// Wraps modulo 2^64 when b is the larger; GreaterThanOrEqual64 can be asked first.
void Subtract64(AVL6381_uint64* pA, AVL6381_uint64 b) { *pA = From64(To64(*pA) - To64(b)); }
