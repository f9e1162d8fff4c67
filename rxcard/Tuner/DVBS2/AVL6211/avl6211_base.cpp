// AVL6211 base layer: register access, start-up, firmware commands, repeater, tuner filter and
// the 64-bit helpers.
#include <cstring>

#include "Tuner/DVBS2/AVL6211/avl6211.h"
#include "hal/sinks.h"

namespace {

constexpr U32 kPorts = 8;
// Register writes go out as 3 address bytes and at most 60 data bytes (an even count, so the
// chip's 16-bit words are never split between two pieces).
constexpr U16 kWriteDataPiece = ((MAX_II2C_Write_SIZE - 3) / 2) * 2;

// One slot per port plus a spare, which the ports out of range share. The mutexes are recursive
// because locked functions call others that lock the same port again, for example SendRxOP calling
// Read16.
std::recursive_mutex gPortLock[kPorts + 1];

AVL_DVBSx_ErrorCode BusRead(U32 port, AVL_DVBSx_Chip* chip, U8* buff, U16 size) {
  // ReadFromCurrent asks for zero bytes when its own size is 0 or 1, and such a request must not
  // reach the bus.
  if (size == 0) return AVL_DVBSx_EC_OK;
  U16 n = size;
  return AVL_DVBSx_IBSP_I2CRead(port, chip, buff, &n);
}

// The bus call takes the length by pointer, so it gets a local copy and the caller's size stays as
// it was.
AVL_DVBSx_ErrorCode BusWrite(U32 port, AVL_DVBSx_Chip* chip, const U8* buff, U16 size) {
  U16 n = size;
  return AVL_DVBSx_IBSP_I2CWrite(port, chip, buff, &n);
}

// Reads size bytes from the chip's current address: pieces of at most 64 bytes, and an odd
// last byte taken from a 2-byte read.
AVL_DVBSx_ErrorCode ReadFromCurrent(U32 port, AVL_DVBSx_Chip* chip, U8* buff, U16 size) {
  // Errors are OR-ed together and the remaining pieces are still read, so a non-OK result means
  // that buff may be only partly filled.
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_EC_OK;
  U16 even = static_cast<U16>(size & ~1u);
  U16 done = 0;
  // For size 131, even is 130: two reads of 64 bytes, one of 2, then the odd byte goes to
  // buff[130]. The comparison is strict, so a final full piece of 64 is left to the read after the
  // loop.
  while (even - done > MAX_II2C_READ_SIZE) {
    r |= BusRead(port, chip, buff + done, MAX_II2C_READ_SIZE);
    done = static_cast<U16>(done + MAX_II2C_READ_SIZE);
  }
  r |= BusRead(port, chip, buff + done, static_cast<U16>(even - done));
  if (size & 1u) {
    // The chip is read in whole 16-bit words. The wanted byte is the first of the pair, and the
    // second is dropped so that buff is not overrun.
    U8 word[2] = {0, 0};
    r |= BusRead(port, chip, word, 2);
    buff[size - 1] = word[0];
  }
  return r;
}

}  // namespace

std::recursive_mutex& AVL_DVBSx_PortLock(U32 uiPort) { return gPortLock[uiPort < kPorts ? uiPort : kPorts]; }

// ---------------------------------------------------------------- byte order and 64-bit helpers
void ChunkAddr(U32 uiaddr, U8* pBuff) {
  // Addresses go out as 24 bits, high byte first, and bits 24-31 of uiaddr are dropped. The other
  // Chunk helpers use the same byte order.
  pBuff[0] = static_cast<U8>(uiaddr >> 16);
  pBuff[1] = static_cast<U8>(uiaddr >> 8);
  pBuff[2] = static_cast<U8>(uiaddr);
}
void Chunk16(U16 uidata, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uidata >> 8);
  pBuff[1] = static_cast<U8>(uidata);
}
U16 DeChunk16(const U8* pBuff) { return static_cast<U16>((pBuff[0] << 8) | pBuff[1]); }
void Chunk32(U32 uidata, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uidata >> 24);
  pBuff[1] = static_cast<U8>(uidata >> 16);
  pBuff[2] = static_cast<U8>(uidata >> 8);
  pBuff[3] = static_cast<U8>(uidata);
}
U32 DeChunk32(const U8* pBuff) {
  // Each byte is widened to U32 before the shift, because a byte of 0x80 or more shifted left by
  // 24 would overflow a signed int.
  return (U32{pBuff[0]} << 24) | (U32{pBuff[1]} << 16) | (U32{pBuff[2]} << 8) | U32{pBuff[3]};
}

static uint64_t To64(AVL_uint64 v) { return (uint64_t{v.m_HighWord} << 32) | v.m_LowWord; }
static void From64(uint64_t v, AVL_uint64* out) {
  out->m_HighWord = static_cast<U32>(v >> 32);
  out->m_LowWord = static_cast<U32>(v);
}

// Widening m1 first makes the product 64 bits wide. Multiplying two U32 values directly would lose
// the high word.
void Multiply32(AVL_uint64* pDst, U32 m1, U32 m2) { From64(uint64_t{m1} * m2, pDst); }
void Add32To64(AVL_uint64* pSum, U32 uiAddend) { From64(To64(*pSum) + uiAddend, pSum); }
// Adds a * 65536, so a = 3 adds 196608. The shift is done in 64 bits to keep the top half of a.
void AddScaled32To64(AVL_uint64* pDst, U32 a) { From64(To64(*pDst) + (uint64_t{a} << 16), pDst); }
// The divisor is the first argument. The quotient is truncated, and 0 is returned for a zero
// divisor as well as for a quotient that does not fit in 32 bits, so a caller can't tell these
// from a true 0.
U32 Divide64(AVL_uint64 divisor, AVL_uint64 dividend) {
  const uint64_t d = To64(divisor);
  if (d == 0) return 0;
  const uint64_t q = To64(dividend) / d;
  return q > 0xFFFFFFFFull ? 0 : static_cast<U32>(q);
}

// ---------------------------------------------------------------- register access
static bool gI2CInitialized = false;
static AVL_DVBSx_Semaphore gI2CSem;

AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Initialize(void) {
  static std::once_flag once;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_EC_OK;
  // The body runs once per process, however many threads call. The first call reports the
  // semaphore's result, and later calls return OK without creating it again.
  std::call_once(once, [&r] {
    r = AVL_DVBSx_IBSP_InitSemaphore(&gI2CSem);
    gI2CInitialized = true;
  });
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Read(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiOffset, U8* pucBuff, U16 uiSize) {
  // The lock spans both the address write and the read. Otherwise another thread could move the
  // chip's current address between the two.
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  U8 addr[3];
  ChunkAddr(uiOffset, addr);
  // A write of only the 3 address bytes sets the chip's current address. If it fails, nothing is
  // read, since the data would come from some other address.
  const AVL_DVBSx_ErrorCode r = BusWrite(uiPort, pAVLChip, addr, 3);
  if (r != AVL_DVBSx_EC_OK) return r;
  return ReadFromCurrent(uiPort, pAVLChip, pucBuff, uiSize);
}

// Sends no address, so the data comes from wherever the chip's current address stands. A caller
// that depends on an earlier access must hold the port lock across both calls.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_ReadDirect(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U8* pucBuff, U16 uiSize) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  return ReadFromCurrent(uiPort, pAVLChip, pucBuff, uiSize);
}

// The first 3 bytes of pucBuff are the register address and the rest is data, so fewer than 3
// bytes are refused. Exactly 3 bytes only set the current address, which is how
// AVL_DVBSx_II2C_Read's own first step works at bus level.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Write(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, const U8* pucBuff, U16 uiSize) {
  if (uiSize <= 2) return AVL_DVBSx_EC_GeneralFail;
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_EC_OK;
  U32 addr = (U32{pucBuff[0]} << 16) | (U32{pucBuff[1]} << 8) | pucBuff[2];
  const U8* data = pucBuff + 3;
  const U16 total = static_cast<U16>(uiSize - 3);
  const U16 even = static_cast<U16>(total & ~1u);
  U16 done = 0;
  U8 piece[3 + kWriteDataPiece];
  // Each piece carries its own address, advanced by the bytes already sent. With 125 data bytes,
  // even is 124: pieces of 60, 60 and 4 bytes go to offsets 0, 60 and 120, and the last byte is
  // merged at offset 124.
  while (even - done > kWriteDataPiece) {
    ChunkAddr(addr, piece);
    memcpy(piece + 3, data + done, kWriteDataPiece);
    r |= BusWrite(uiPort, pAVLChip, piece, 3 + kWriteDataPiece);
    addr += kWriteDataPiece;
    done = static_cast<U16>(done + kWriteDataPiece);
  }
  const U16 rest = static_cast<U16>(even - done);
  ChunkAddr(addr, piece);
  // rest is 0 when there is no data or just one byte. The write below then carries the address
  // alone.
  if (rest != 0) memcpy(piece + 3, data + done, rest);
  r |= BusWrite(uiPort, pAVLChip, piece, static_cast<U16>(3 + rest));
  addr += rest;
  if (total & 1u) {
    // Merge the last byte into its 16-bit word: read the word, write it back with the new
    // high byte.
    U8 word[2] = {0, 0};
    // addr now points at the word that holds the odd last byte. That byte is the word's high half,
    // and the low half belongs to the next register byte, so it must be put back as it was read.
    ChunkAddr(addr, piece);
    r |= BusWrite(uiPort, pAVLChip, piece, 3);
    r |= BusRead(uiPort, pAVLChip, word, 2);
    piece[3] = data[total - 1];
    piece[4] = word[1];
    r |= BusWrite(uiPort, pAVLChip, piece, 5);
  }
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Read16(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U16* puiData) {
  U8 b[2];
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, uiAddr, b, 2);
  // The output is written only on success, so a caller's preset value survives a failed read.
  // Read32 works the same way.
  if (r == AVL_DVBSx_EC_OK) *puiData = DeChunk16(b);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Read32(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U32* puiData) {
  U8 b[4];
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, uiAddr, b, 4);
  if (r == AVL_DVBSx_EC_OK) *puiData = DeChunk32(b);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Write16(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U16 uiData) {
  U8 b[5];
  ChunkAddr(uiAddr, b);
  // Two data bytes are an even count, so the register is set by one bus write without the read and
  // merge that an odd byte needs.
  Chunk16(uiData, b + 3);
  return AVL_DVBSx_II2C_Write(uiPort, pAVLChip, b, 5);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Write32(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U32 uiData) {
  U8 b[7];
  ChunkAddr(uiAddr, b);
  Chunk32(uiData, b + 3);
  return AVL_DVBSx_II2C_Write(uiPort, pAVLChip, b, 7);
}

// ---------------------------------------------------------------- chip and firmware
const AVL_DVBSx_PllConf pll_conf[pll_array_size] = {
    {503, 1, 7, 4, 2, 4000, 11200, 16800, 25200},  {447, 1, 7, 4, 2, 4500, 11200, 16800, 25200},
    {503, 4, 7, 4, 2, 10000, 11200, 16800, 25200}, {503, 7, 7, 4, 2, 16000, 11200, 16800, 25200},
    {111, 2, 7, 4, 2, 27000, 11200, 16800, 25200}, {566, 1, 7, 4, 2, 4000, 12600, 18900, 28350},
    {503, 1, 7, 4, 2, 4500, 12600, 18900, 28350},  {566, 4, 7, 4, 2, 10000, 12600, 18900, 28350},
    {566, 7, 7, 4, 2, 16000, 12600, 18900, 28350}, {377, 8, 7, 4, 2, 27000, 12600, 18900, 28350},
};

// Marks DiSEqC as uninitialized, so sending and tone calls are refused until
// AVL_DVBSx_IDiseqc_Initialize succeeds. The slave address is not used here.
AVL_DVBSx_ErrorCode Init_AVL_DVBSx_ChipObject(AVL_DVBSx_Chip* pAVLChip, U16 /*uiSlaveAddress*/) {
  pAVLChip->m_StdBuffIndex = 0;
  pAVLChip->Diseqc_OP_Status = AVL_DVBSx_DOS_Uninitialized;
  return AVL_DVBSx_EC_OK;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetPLL(U32 uiPort, const AVL_DVBSx_PllConf* pPLLConf, AVL_DVBSx_Chip* pAVLChip) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_clkf_map_addr, pPLLConf->m_uiClkf);
  // The same m_uiClkf value goes into both the clkf and the bwadj registers.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_bwadj_map_addr, pPLLConf->m_uiClkf);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_clkr_map_addr, pPLLConf->m_uiClkr);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_od_map_addr, pPLLConf->m_uiPllod);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_od2_map_addr, pPLLConf->m_uiPllod2);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_od3_map_addr, pPLLConf->m_uiPllod3);
  // The soft values are enabled after all the dividers are in place, and the reset that follows
  // comes last.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, pll_softvalue_en_map_addr, 1);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, reset_register_addr, 0);
  AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, reset_register_addr, 1);  // the chip restarts: no answer expected
  // The frequencies are kept in the chip object even if a write failed.
  // AVL_DVBSx_IDiseqc_Initialize later uses the demodulator frequency as a divisor, so this
  // function has to run before it.
  pAVLChip->m_DemodFrequency_10kHz = pPLLConf->m_DmodFrequency_10kHz;
  pAVLChip->m_FecFrequency_10kHz = pPLLConf->m_FecFrequency_10kHz;
  pAVLChip->m_MpegFrequency_10kHz = pPLLConf->m_MpegFrequency_10kHz;
  return r;
}

// True when the length word and every block it covers lie within the image and each block fits
// one register write.
static bool ImageFits(const U8* data, U32 size) {
  if (data == nullptr || size < 4) return false;
  // length counts from the start of the image, its own 4 bytes included. One block with 4 data
  // bytes takes 12 bytes and gives length 16. A length of 4 or less means no blocks and is
  // accepted.
  const U32 length = DeChunk32(data);
  U32 at = 4;
  while (at < length) {
    // at never passes size, because each block is checked before at moves over it, so the unsigned
    // subtraction can't wrap.
    if (size - at < 8) return false;
    const U32 n = DeChunk32(data + at);
    // The order matters: n is first bounded by the image, so n + 3 can't wrap. The second test
    // keeps the 16-bit write size in range, which allows 65532 data bytes at most.
    if (n > size - at - 8 || n + 3 > 0xFFFF) return false;
    at += n + 8;
  }
  return true;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_DownloadFirmware(U32 uiPort, const U8* pFirmwareData, U32 uiSize,
                                                     AVL_DVBSx_Chip* pAVLChip) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  // The core reset register is cleared before the image is checked or any memory is written. A
  // refused image therefore leaves it cleared, and GetStatus goes on reporting failure.
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, core_reset_b_reg, 0);
  if (!ImageFits(pFirmwareData, uiSize)) return static_cast<AVL_DVBSx_ErrorCode>(r | AVL_DVBSx_EC_GeneralFail);
  const U32 length = DeChunk32(pFirmwareData);
  U32 at = 4;
  while (at < length) {
    // A block is a 4-byte count, one byte that is not sent, a 3-byte address and n data bytes. For
    // n = 4 the write starts at offset 5, is 7 bytes long, and the next block begins at offset 12.
    const U32 n = DeChunk32(pFirmwareData + at);
    // The block's 3 address bytes and its data are one register write.
    r |= AVL_DVBSx_II2C_Write(uiPort, pAVLChip, pFirmwareData + at + 5, static_cast<U16>(n + 3));
    at += n + 8;
  }
  hal::console_printf("****fw  done\r");
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, 0, 0x00003FFC);
  // Clears the ready word while the core is still held, so that a 0xA55A left from an earlier run
  // can't make GetStatus report a started firmware.
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, core_ready_word_addr, 0);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, error_msg_addr, 0);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, error_msg_addr + 4, 0);
  // Releasing the core comes last, once the image and the cleared words are in place. The result
  // of this write is not part of r.
  AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, core_reset_b_reg, 1);
  return r;
}

// Sets the clocks, waits for the chip to restart, then loads the firmware. A PLL error doesn't
// stop the download but stays in the result. OK here doesn't mean that the firmware is running:
// GetStatus tells that.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Initialize(U32 uiPort, const AVL_DVBSx_PllConf* pPLLConf, const U8* pInitialData,
                                               U32 uiInitialDataSize, AVL_DVBSx_Chip* pAVLChip) {
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_IBase_SetPLL(uiPort, pPLLConf, pAVLChip);
  r |= AVL_DVBSx_IBSP_Delay(100);
  r |= AVL_DVBSx_IBase_DownloadFirmware(uiPort, pInitialData, uiInitialDataSize, pAVLChip);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetStatus(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  U32 reset = 0;
  U16 ready = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, core_reset_b_reg, &reset);
  r |= AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, core_ready_word_addr, &ready);
  // Both conditions must hold: the core is out of reset and the firmware has written its ready
  // word. Bus errors are returned as they are, so GeneralFail with no other bits means that the
  // chip answered but is not ready.
  if (r == AVL_DVBSx_EC_OK && (reset == 0 || ready != 0xA55A)) return AVL_DVBSx_EC_GeneralFail;
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetVersion(U32 uiPort, AVL_DVBSx_VerInfo* pVerInfo, AVL_DVBSx_Chip* pAVLChip) {
  U8 b[4];
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, rom_ver_addr, b, 4);
  if (r != AVL_DVBSx_EC_OK) return r;
  // Two single bytes, then a 16-bit number with its high byte first: 01 02 03 04 becomes {1, 2,
  // 0x0304}. If the patch read below fails, m_Chip is already filled while m_Patch and m_API are
  // untouched.
  pVerInfo->m_Chip = {b[0], b[1], DeChunk16(b + 2)};
  r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, rc_patch_ver_addr, b, 4);
  if (r != AVL_DVBSx_EC_OK) return r;
  pVerInfo->m_Patch = {b[0], b[1], DeChunk16(b + 2)};
  pVerInfo->m_API = {AVL_DVBSx_API_VER_MAJOR, AVL_DVBSx_API_VER_MINOR, AVL_DVBSx_API_VER_BUILD};
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetRxOPStatus(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  U8 b[2];
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, rx_cmd_addr, b, 2);
  if (r != AVL_DVBSx_EC_OK) return r;
  // SendRxOP puts the opcode in this low byte, and a non-zero value counts as a command still in
  // progress.
  return b[1] != 0 ? AVL_DVBSx_EC_Running : AVL_DVBSx_EC_OK;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetChipStatus(U32 uiPort, AVL_DVBSx_Sleep_Wake_Status* pStatus,
                                                  AVL_DVBSx_Chip* pAVLChip) {
  U16 v = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rp_sleep_wake_status_addr, &v);
  if (r != AVL_DVBSx_EC_OK) return r;
  if (v == 0) {
    *pStatus = AVL_DVBSx_Sleep_Mode;
  } else if (v == 1) {
    *pStatus = AVL_DVBSx_Wake_Mode;
  } else {
    // Any value other than 0 or 1 is an error, and *pStatus is left unwritten.
    return AVL_DVBSx_EC_GeneralFail;
  }
  return AVL_DVBSx_EC_OK;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SendRxOP(U32 uiPort, U8 ucOpCmd, AVL_DVBSx_Chip* pAVLChip) {
  // Held through the whole wait, so no other thread can slip in a command between the last busy
  // check and the write. Other users of this port block for up to 20 polls.
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_Sleep_Wake_Status state = AVL_DVBSx_Sleep_Mode;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_IBase_GetChipStatus(uiPort, &state, pAVLChip);
  if (r != AVL_DVBSx_EC_OK) return r;
  // A sleeping chip accepts just wake, halt and sleep. Other commands are refused here without
  // being written.
  if (state == AVL_DVBSx_Sleep_Mode && ucOpCmd != OP_RX_WAKE && ucOpCmd != OP_RX_HALT && ucOpCmd != OP_RX_SLEEP)
    return AVL_DVBSx_EC_InSleepMode;
  // The previous command must finish before the word is overwritten. Bus errors are retried like a
  // busy answer, and after 20 tries the last result is returned.
  for (int ask = 0; ask < 20; ++ask) {
    r = AVL_DVBSx_IBase_GetRxOPStatus(uiPort, pAVLChip);
    if (r == AVL_DVBSx_EC_OK) break;
    AVL_DVBSx_IBSP_Delay(10);
  }
  if (r != AVL_DVBSx_EC_OK) return r;
  // Returns once the command is written, not once it is carried out. Poll GetRxOPStatus to learn
  // when it is finished.
  return AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rx_cmd_addr, ucOpCmd);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Halt(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_IBase_SendRxOP(uiPort, OP_RX_HALT, pAVLChip);
}
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Sleep(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_IBase_SendRxOP(uiPort, OP_RX_SLEEP, pAVLChip);
}
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Wake(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_IBase_SendRxOP(uiPort, OP_RX_WAKE, pAVLChip);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetFunctionalMode(U32 uiPort, AVL_DVBSx_Chip* pAVLChip,
                                                      AVL_DVBSx_FunctionalMode enumFunctionalMode) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r =
      AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_functional_mode_addr, static_cast<U16>(enumFunctionalMode));
  // Choosing a functional mode also resets the IQ mode to 0, so any other IQ setting must be
  // written after this call.
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_iq_mode_addr, 0);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetFunctionalMode(U32 uiPort, AVL_DVBSx_FunctionalMode* pFunctionalMode,
                                                      AVL_DVBSx_Chip* pAVLChip) {
  U16 v = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rc_functional_mode_addr, &v);
  // Only bit 0 is taken as the mode, and the other bits of the word are ignored.
  if (r == AVL_DVBSx_EC_OK) *pFunctionalMode = static_cast<AVL_DVBSx_FunctionalMode>(v & 1u);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetSpectrumPolarity(U32 uiPort, AVL_DVBSx_SpectrumPolarity enumSpectrumPolarity,
                                                        AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_blind_scan_tuner_spectrum_inversion_addr,
                                static_cast<U16>(enumSpectrumPolarity));
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetGPIODir(U32 uiPort, U8 ucDir, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, gpio_reg_enb, ucDir & 7u);
}
// Replaces all three GPIO bits at once. Bit 1 is also the one that AVL_DVBSx_IDiseqc_SetLNB1Out
// drives, so ucVal must carry its wanted level. The same goes for the direction bits in
// SetGPIODir.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetGPIOVal(U32 uiPort, U8 ucVal, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, gpio_data_reg_out, ucVal & 7u);
}
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetGPIOVal(U32 uiPort, U8* pucVal, AVL_DVBSx_Chip* pAVLChip) {
  U32 v = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, gpio_data_in_to_reg, &v);
  // Takes the low 8 bits of the input register, without the 3-bit mask that the setters apply.
  if (r == AVL_DVBSx_EC_OK) *pucVal = static_cast<U8>(v);
  return r;
}

// ---------------------------------------------------------------- repeater to the tuner
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_GetOPStatus(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  U8 b[2];
  // The last two bytes of the command area are read as one word. The second is the command byte,
  // and the repeater is busy while it is non-zero.
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, i2cm_cmd_addr + I2CM_CMD_LENGTH - 2, b, 2);
  if (r != AVL_DVBSx_EC_OK) return r;
  return b[1] != 0 ? AVL_DVBSx_EC_Running : AVL_DVBSx_EC_OK;
}

// pBuff holds a 3-byte register address and then the command. One status read and up to 61 more,
// each after a delay, wait for the previous command to finish, because writing earlier would
// overwrite it.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_SendOP(U32 uiPort, const U8* pBuff, U8 ucSize, AVL_DVBSx_Chip* pAVLChip) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2CRepeater_GetOPStatus(uiPort, pAVLChip);
  for (int wait = 0; wait < 61 && r != AVL_DVBSx_EC_OK; ++wait) {
    AVL_DVBSx_IBSP_Delay(5);
    r = AVL_DVBSx_II2CRepeater_GetOPStatus(uiPort, pAVLChip);
  }
  // A bus failure is passed on as it is, and any other reason for giving up is reported as
  // Running.
  if (r != AVL_DVBSx_EC_OK) return (r & AVL_DVBSx_EC_I2CFail) ? r : AVL_DVBSx_EC_Running;
  return AVL_DVBSx_II2C_Write(uiPort, pAVLChip, pBuff, ucSize);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_Initialize(U32 uiPort, U16 I2CBusClock_kHz, AVL_DVBSx_Chip* pAVLChip) {
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(uiPort));
  // The bytes are address 0x000416, then 0x01 and the opcode, so the opcode lands on the command
  // byte at 0x417. The bus speed is written first so that it is in place when the command arrives.
  const U8 cmd[5] = {0x00, 0x04, 0x16, 0x01, OP_I2CM_INIT};
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_i2cm_speed_kHz_addr, I2CBusClock_kHz);
  r |= AVL_DVBSx_II2CRepeater_SendOP(uiPort, cmd, sizeof cmd, pAVLChip);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_SendData(U32 uiPort, U8 ucSlaveAddr, const U8* ucBuff, U16 uiSize,
                                                    AVL_DVBSx_Chip* pAVLChip) {
  if (uiSize > 17) return AVL_DVBSx_EC_GeneralFail;
  // The command ends at the repeater command byte (0x417) and is an even number of bytes long:
  // [filler when the data count is even][data][count][tuner address][OP_I2CM_WRITE].
  const U16 filler = (uiSize % 2 == 0) ? 1 : 0;
  // For 2 data bytes, filler is 1 and s is 6, so the command starts at 0x412. For 3 data bytes
  // there is no filler and s is again 6. The even length spares the opcode the separate read and
  // merge of an odd last byte.
  const U16 s = static_cast<U16>(uiSize + 3 + filler);
  U8 cmd[3 + I2CM_CMD_LENGTH] = {};
  ChunkAddr(i2cm_cmd_addr + I2CM_CMD_LENGTH - s, cmd);
  U16 at = 3;
  if (filler) cmd[at++] = 0x00;
  memcpy(cmd + at, ucBuff, uiSize);
  at = static_cast<U16>(at + uiSize);
  cmd[at++] = static_cast<U8>(uiSize);
  cmd[at++] = ucSlaveAddr;
  cmd[at++] = OP_I2CM_WRITE;
  return AVL_DVBSx_II2CRepeater_SendOP(uiPort, cmd, static_cast<U8>(at), pAVLChip);
}

// Sends a read command and waits for the repeater's answer in the response area.
static AVL_DVBSx_ErrorCode RepeaterRead(U32 port, const U8* cmd, U8 size, U8* buff, U16 n, AVL_DVBSx_Chip* chip) {
  // Held from the command until the answer is read, so that another thread's command can't replace
  // the response first.
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(port));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2CRepeater_SendOP(port, cmd, size, chip);
  if (r != AVL_DVBSx_EC_OK) return r;
  // Up to 499 status checks, each after a delay, then TimeOut. A failed status read counts as not
  // finished, so a dead bus also ends as TimeOut.
  for (int wait = 1;; ++wait) {
    AVL_DVBSx_IBSP_Delay(1);
    if (wait == 500) return AVL_DVBSx_EC_TimeOut;
    if (AVL_DVBSx_II2CRepeater_GetOPStatus(port, chip) == AVL_DVBSx_EC_OK)
      return AVL_DVBSx_II2C_Read(port, chip, i2cm_rsp_addr, buff, n);
  }
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_ReadData(U32 uiPort, U8 ucSlaveAddr, U8* pucBuff, U16 uiSize,
                                                    AVL_DVBSx_Chip* pAVLChip) {
  if (uiSize > I2CM_RSP_LENGTH) return AVL_DVBSx_EC_GeneralFail;
  // Four command bytes from 0x414 put the opcode at 0x417. The size fits its single byte only
  // within the limit checked above, which also keeps the read inside the response area.
  const U8 cmd[7] = {0x00, 0x04, 0x14, 0x00, static_cast<U8>(uiSize), ucSlaveAddr, OP_I2CM_READ};
  return RepeaterRead(uiPort, cmd, sizeof cmd, pucBuff, uiSize, pAVLChip);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_ReadData_Multi(U32 uiPort, U8 ucSlaveAddr, U8* pucBuff, U8 ucRegAddr,
                                                          U16 uiSize, AVL_DVBSx_Chip* pAVLChip) {
  if (uiSize > I2CM_RSP_LENGTH) return AVL_DVBSx_EC_GeneralFail;
  // Adds the register address and a 0x01 before the count, so the command starts two bytes lower,
  // at 0x412, and still ends at 0x417.
  const U8 cmd[9] = {0x00, 0x04, 0x12, 0x00, ucRegAddr, 0x01, static_cast<U8>(uiSize), ucSlaveAddr, OP_I2CM_READ};
  return RepeaterRead(uiPort, cmd, sizeof cmd, pucBuff, uiSize, pAVLChip);
}

// ---------------------------------------------------------------- tuner filter
AVL_DVBSx_ErrorCode AVL_DVBSx_ITuner_CalculateLPF(U16 uiSymbolRate_10kHz, AVL_Tuner* pTuner) {
  // The filter width is 0.0675 times the symbol rate plus 3 MHz, in 100 kHz units. A rate of 2750
  // (27.5 Msym/s) gives 185 + 30 = 215, or 21.5 MHz. Multiplying before dividing keeps the
  // precision. The value is only stored here, not sent to the tuner.
  pTuner->m_uiLPF_100kHz = static_cast<U16>((U32{uiSymbolRate_10kHz} * 675) / 10000 + 30);
  return AVL_DVBSx_EC_OK;
}
