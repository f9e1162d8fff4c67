// AVL6882 firmware patch loader: runs the script of a patch image for one port. The image is
// only read; every count, offset and variable index it holds is checked before use, and a
// failed check ends the run with AVL_EC_GENERAL_FAIL.
#include <cstdint>

#include "Tuner/DVBT/AVL6882/avl6882.h"

// Reads at byte offset *idx and advances it only when update_idx is nonzero. There is no bounds
// check here or in the two narrower readers, so the caller must know that the bytes exist.
U32 AVL_patch_read32(const U8* pPatchBuf, U32* idx, U8 update_idx) {
  U32 v = DeChunk32_6882(pPatchBuf + *idx);
  if (update_idx) *idx += 4;
  return v;
}
U16 AVL_patch_read16(const U8* pPatchBuf, U32* idx, U8 update_idx) {
  U16 v = DeChunk16_6882(pPatchBuf + *idx);
  if (update_idx) *idx += 2;
  return v;
}
U8 AVL_patch_read8(const U8* pPatchBuf, U32* idx, U8 update_idx) {
  U8 v = pPatchBuf[*idx];
  if (update_idx) *idx += 1;
  return v;
}

namespace {

// The image of the port's current mode, nullptr when there is none.
const U8* ImageOf(U32 port, U32* size) {
  // A built-in image is offered for AVL_DVBTX only; every other mode needs customised firmware.
  // When that check returns nullptr, *size is not written. A customised pointer is passed on as
  // stored, so the caller has to test it for null.
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  if (!c.ucCustomizeFwData) {
    if (c.eCurrent6882Mode != AVL_DVBTX) return nullptr;
    return AVL6882_BuiltInImage(size);
  }
  switch (c.eCurrent6882Mode) {
    case AVL_DVBC: *size = c.uiDVBCFwSize; return c.DVBCFwData;
    case AVL_DVBSX: *size = c.uiDVBSxFwSize; return c.DVBSxFwData;
    case AVL_ISDBT: *size = c.uiISDBTFwSize; return c.ISDBTFwData;
    default: *size = c.uiDVBTxFwSize; return c.DVBTxFwData;
  }
}

// Word reader over [first, end) words of the image; a read past end marks the run failed.
class Script {
 public:
  // Positions and limits are counted in 32-bit words, not bytes. The failure flag is sticky, so a
  // caller may read several words and test bad() once before using them.
  Script(const U8* image, uint64_t first, uint64_t end) : image_(image), pos_(first), end_(end) {}
  U32 word() {
    if (pos_ >= end_) {
      bad_ = true;
      return 0;
    }
    // The byte offset fits in 32 bits because the word count comes from a U32 byte size divided by
    // 4.
    U32 idx = static_cast<U32>(pos_ * 4);
    ++pos_;
    return AVL_patch_read32(image_, &idx, 0);
  }
  // Byte pointer to n words at the reader's position, passed over; nullptr when they do not fit.
  const U8* words(uint64_t n) {
    // Comparing with the remaining length, rather than adding n to the position, avoids overflow
    // for a huge n. It relies on pos_ never exceeding end_, which seek() does not check.
    if (n > end_ - pos_) {
      bad_ = true;
      return nullptr;
    }
    const U8* p = image_ + pos_ * 4;
    pos_ += n;
    return p;
  }
  void skip(uint64_t n) { words(n); }
  uint64_t pos() const { return pos_; }
  void seek(uint64_t pos) { pos_ = pos; }
  bool bad() const { return bad_; }
  void fail() { bad_ = true; }

 private:
  const U8* image_;
  uint64_t pos_, end_;
  bool bad_ = false;
};

// Interprets one image for one port. Run() walks the records, Condition() decides whether a
// record's command applies, and Execute() carries it out. Script variables live in the port's chip
// state, so they outlast the loader and are not cleared at the start of a run.
class Loader {
 public:
  Loader(U32 port, const U8* image, U32 size) : port_(port), c_(gstChipInternalArray[port]), image_(image),
                                               words_(size / 4) {}

  AVL_ErrorCode Run() {
    // Seven words are the smallest header: three skipped here, then argument address, data offset,
    // reserved count and script length.
    if (words_ < 7) return AVL_EC_GENERAL_FAIL;
    Script head(image_, 3, words_);
    args_addr_ = head.word();
    data_offset_ = head.word();
    uint64_t reserved = head.word();
    head.skip(reserved);
    uint64_t script_len = head.word();
    if (head.bad()) return AVL_EC_GENERAL_FAIL;
    uint64_t start = head.pos();
    // The data section must begin exactly where the script ends. With 2 reserved words and a
    // script of 100, the script starts at word 9 and the data offset must be 109. The sums are
    // 64-bit, so large counts cannot wrap past the check.
    if (start + script_len != data_offset_ || data_offset_ > words_) return AVL_EC_GENERAL_FAIL;
    Script s(image_, start, start + script_len);
    AVL_ErrorCode r = AVL_EC_OK;
    // The condition is kept from one record to the next. A record whose first operation is not a
    // load therefore combines with the result left by the previous record.
    U32 cond = 0;
    dma_tries_ = 0;
    while (s.pos() < start + script_len) {
      uint64_t here = s.pos();
      // A record holds its length in words (counting this one), the number of conditions, the
      // operation and value pairs, the command, its arguments and its return block.
      uint64_t n = s.word();
      U32 count = s.word();
      // A zero length is refused because skipping such a record would not move the reader on, and
      // the loop would not end.
      if (s.bad() || n == 0 || here + n > start + script_len) return r | AVL_EC_GENERAL_FAIL;
      if (count == 0) {
        cond = 1;
      } else {
        // Each condition takes two words, so this bounds the loop by what is left of the script.
        if (count > (start + script_len - s.pos()) / 2) return r | AVL_EC_GENERAL_FAIL;
        for (U32 i = 0; i < count; ++i) {
          U32 op = s.word();
          U32 value = s.word();
          if (!Condition(op, value, &cond)) return r | AVL_EC_GENERAL_FAIL;
        }
      }
      if (cond == 0) {
        s.seek(here + n);
        continue;
      }
      U32 cmd = s.word();
      if (s.bad()) return r | AVL_EC_GENERAL_FAIL;
      if (cmd == PATCH_CMD_EXIT) return r;
      // Commands numbered above the exit command are skipped by record length. Unhandled ones
      // below it reach the default case of Execute() and stop the run.
      if (cmd > PATCH_CMD_EXIT) {
        s.seek(here + n);
        continue;
      }
      // After a command runs, the next record is read from where the reader stands, not from here
      // + n. Each handler must therefore consume its arguments and its return block exactly.
      Outcome o = Execute(cmd, s, r);
      if (o == kStop || s.bad()) return r | AVL_EC_GENERAL_FAIL;
    }
    return r;
  }

 private:
  enum Outcome { kGo, kStop };

  bool Var(U32 idx, U32** out) {
    if (idx >= PATCH_VAR_ARRAY_SIZE) return false;
    *out = &c_.variable_array[idx];
    return true;
  }

  bool Condition(U32 op, U32 value, U32* cond) {
    // The low byte selects the binary operation, the next byte the unary one and bits 16-17 the
    // address mode. They apply in the order address mode, unary, binary, with the running
    // condition as the left operand.
    U32 binary = op & 0xFF, unary = (op >> 8) & 0xFF, mode = (op >> 16) & 0x3;
    U32* var = nullptr;
    // Handled first because value is here the index of the variable to write, whatever the address
    // mode says.
    if (binary == PATCH_OP_BINARY_STORE) {
      if (!Var(value, &var)) return false;
      *var = *cond;
      return true;
    }
    U32 v = value;
    if (mode == PATCH_OP_ADDR_MODE_VAR_IDX) {
      if (!Var(value, &var)) return false;
      v = *var;
    }
    if (unary == PATCH_OP_UNARY_LOGICAL_NEGATE) v = v == 0 ? 1 : 0;
    else if (unary == PATCH_OP_UNARY_BITWISE_NEGATE) v = ~v;
    U32& c = *cond;
    switch (binary) {
      case PATCH_OP_BINARY_LOAD: c = v; break;
      case PATCH_OP_BINARY_AND: c = (c != 0 && v != 0) ? 1 : 0; break;
      case PATCH_OP_BINARY_OR: c = (c != 0 || v != 0) ? 1 : 0; break;
      case PATCH_OP_BINARY_BITWISE_AND: c &= v; break;
      case PATCH_OP_BINARY_BITWISE_OR: c |= v; break;
      case PATCH_OP_BINARY_EQUALS: c = c == v ? 1 : 0; break;
      case PATCH_OP_BINARY_NOT_EQUALS: c = c != v ? 1 : 0; break;
      // An unknown binary operation leaves the condition as it was.
      default: break;
    }
    return true;
  }

  // The return block of a command that produces value: R, the variable index, R - 1 words.
  bool StoreValue(Script& s, U32 value) {
    uint64_t count = s.word();
    if (s.bad()) return false;
    // A zero count means the script does not want the result, so the value is dropped.
    if (count == 0) return true;
    U32* var = nullptr;
    if (!Var(s.word(), &var)) return false;
    *var = value;
    // The index was the first of the count words; the rest are passed over to reach the next
    // record.
    s.skip(count - 1);
    return !s.bad();
  }
  bool SkipReturn(Script& s) {
    uint64_t count = s.word();
    s.skip(count);
    return !s.bad();
  }

  AVL_ErrorCode W32(U32 addr, U32 v) { return II2C_Write32_6882(port_, c_.usI2CAddr, addr, v); }

  Outcome Execute(U32 cmd, Script& s, AVL_ErrorCode& r) {
    const AVL_BaseAddressSet& b = c_.stBaseAddrSet;
    // This register receives the address of the argument block. Handlers of firmware commands fill
    // the register and the block before sending the command.
    const U32 args_reg = b.fw_config_reg_base + rc_fw_command_args_addr_iaddr_offset;
    switch (cmd) {
      case PATCH_CMD_VALIDATE_CRC: {
        U32 expected = s.word(), start = s.word(), len = s.word();
        if (s.bad()) return kStop;
        W32(args_reg, args_addr_);
        W32(args_addr_, start);
        W32(args_addr_ + 4, len);
        r = IBase_SendRxOPWait6882(AVL_FW_CMD_CALC_CRC, port_);
        U32 crc = 0;
        // The computed CRC comes back in the third word of the argument block, after the start and
        // length.
        II2C_Read32_6882(port_, c_.usI2CAddr, args_addr_ + 8, &crc);
        return StoreValue(s, crc == expected ? 1 : 0) ? kGo : kStop;
      }
      case PATCH_CMD_PING: {
        r = IBase_SendRxOPWait6882(AVL_FW_CMD_PING, port_);
        // The script receives 1 or 0, so its later conditions can branch on whether the firmware
        // answered.
        return StoreValue(s, r == AVL_EC_OK ? 1 : 0) ? kGo : kStop;
      }
      case PATCH_CMD_LD_TO_DEVICE: {
        uint64_t len = s.word();
        U32 dest = s.word();
        uint64_t src = s.word();
        // The source offset counts words from the start of the data section. It is tested first so
        // that the second subtraction cannot go below zero: with 600 data words and src = 500, len
        // may be at most 100.
        if (s.bad() || src > words_ - data_offset_ || len > words_ - data_offset_ - src) return kStop;
        r |= II2C_WriteBlock6882(port_, c_.usI2CAddr, dest, image_ + (data_offset_ + src) * 4,
                                 static_cast<U32>(len * 4));
        return SkipReturn(s) ? kGo : kStop;
      }
      case PATCH_CMD_DMA: {
        U32 desc = s.word();
        uint64_t count = s.word();
        // Each descriptor is three words (12 bytes) embedded in the script. The 64-bit count keeps
        // the multiplication from wrapping before words() checks it.
        const U8* d = s.bad() ? nullptr : s.words(count * 3);
        if (s.bad()) return kStop;
        r |= II2C_WriteBlock6882(port_, c_.usI2CAddr, desc, d, static_cast<U32>(count * 12));
        W32(args_reg, desc);
        r = IBase_SendRxOPWait6882(AVL_FW_CMD_DMA, port_);
        return SkipReturn(s) ? kGo : kStop;
      }
      case PATCH_CMD_DECOMPRESS: {
        U32 type = s.word(), src = s.word(), dst = s.word();
        U32 ref_addr = 0, ref_size = 0;
        // Only this type carries the two reference words. Reading them for another type would
        // swallow part of the return block.
        if (type == PATCH_CMP_TYPE_ZLIB) {
          ref_addr = s.word();
          ref_size = s.word();
        }
        if (s.bad()) return kStop;
        W32(args_reg, args_addr_);
        W32(args_addr_, type);
        W32(args_addr_ + 4, src);
        W32(args_addr_ + 8, dst);
        if (type == PATCH_CMP_TYPE_ZLIB) {
          W32(args_addr_ + 12, ref_addr);
          W32(args_addr_ + 16, ref_size);
        }
        r = IBase_SendRxOPWait6882(AVL_FW_CMD_DECOMPRESS, port_);
        return SkipReturn(s) ? kGo : kStop;
      }
      case PATCH_CMD_ASSERT_CPU_RESET:
        r |= W32(b.hw_mcu_reset_base, 1);
        return SkipReturn(s) ? kGo : kStop;
      case PATCH_CMD_RELEASE_CPU_RESET:
        W32(b.hw_mcu_reset_base, 0);
        return SkipReturn(s) ? kGo : kStop;
      case PATCH_CMD_LD_TO_DEVICE_IMM: {
        U32 len = s.word(), dest = s.word(), data = s.word();
        if (s.bad()) return kStop;
        // The value always takes a full word in the script, and short writes use its low part:
        // 0x12345678 with length 2 writes 0x5678. Any other length writes nothing but still
        // consumes the return block.
        if (len == 4) r = W32(dest, data);
        else if (len == 2) r = II2C_Write16_6882(port_, c_.usI2CAddr, dest, static_cast<U16>(data));
        else if (len == 1) r = II2C_Write8_6882(port_, c_.usI2CAddr, dest, static_cast<U8>(data));
        return SkipReturn(s) ? kGo : kStop;
      }
      case PATCH_CMD_RD_FROM_DEVICE: {
        U32 len = s.word(), src = s.word();
        if (s.bad()) return kStop;
        U32 value = 0;
        bool read = true;
        if (len == 4) {
          r = II2C_Read32_6882(port_, c_.usI2CAddr, src, &value);
        } else if (len == 2) {
          U16 v16 = 0;
          r = II2C_Read16_6882(port_, c_.usI2CAddr, src, &v16);
          value = v16;
        } else if (len == 1) {
          U8 v8 = 0;
          r = II2C_Read8_6882(port_, c_.usI2CAddr, src, &v8);
          value = v8;
        } else {
          read = false;
        }
        // With an unsupported length nothing was read, so the target variable keeps its old value.
        if (read) return StoreValue(s, value) ? kGo : kStop;
        return SkipReturn(s) ? kGo : kStop;
      }
      case PATCH_CMD_DMA_HW: {
        U32 desc = s.word();
        uint64_t count = s.word();
        const U8* d = s.bad() ? nullptr : s.words(count * 3);
        if (s.bad()) return kStop;
        if (count > 0) r |= II2C_WriteBlock6882(port_, c_.usI2CAddr, desc, d, static_cast<U32>(count * 12));
        for (;;) {
          // The poll count is reset once per run, not per command, so all the hardware DMA
          // commands of a script share one budget.
          if (dma_tries_ > PATCH_DMA_MAX_TRIES) return kStop;
          ++dma_tries_;
          U32 status = 0;
          r |= II2C_Read32_6882(port_, c_.usI2CAddr, b.hw_dma_sys_status_base, &status);
          // Bit 0 must be set before the descriptor address is written to the command register
          // below.
          if (status & 1u) break;
        }
        r |= W32(b.hw_dma_sys_cmd_base, desc);
        return SkipReturn(s) ? kGo : kStop;
      }
      case PATCH_CMD_SET_COND_IMM: {
        U32 value = s.word();
        if (s.bad()) return kStop;
        // Despite the command's name, the value goes to a script variable; the running condition
        // does not change.
        return StoreValue(s, value) ? kGo : kStop;
      }
      default:
        return kStop;
    }
  }

  U32 port_;
  AVL_ChipInternal& c_;
  const U8* image_;
  uint64_t words_;
  U32 args_addr_ = 0;
  uint64_t data_offset_ = 0;
  U32 dma_tries_ = 0;
};

}  // namespace

// The image is chosen by the port's current mode, so that mode must be set before the call. The
// second parameter is ignored.
AVL_ErrorCode AVL_ParseFwPatch_v0(U32 port, U8 /*download_only*/) {
  if (port >= AVL6882_PORT_NUM) return AVL_EC_GENERAL_FAIL;
  if (gstChipInternalArray[port].uiFamilyID != AVL_FAMILY_ID_6882) return AVL_EC_GENERAL_FAIL;
  U32 size = 0;
  const U8* image = ImageOf(port, &size);
  if (image == nullptr) return AVL_EC_GENERAL_FAIL;
  return Loader(port, image, size).Run();
}

AVL_ErrorCode IBase_Initialize6882(U32 port) {
  if (port >= AVL6882_PORT_NUM) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  if (c.uiFamilyID != AVL_FAMILY_ID_6882) return AVL_EC_GENERAL_FAIL;
  U32 size = 0;
  const U8* image = nullptr;
  if (c.ucCustomizeFwData) {
    image = c.DVBTxFwData;
    size = c.uiDVBTxFwSize;
  } else {
    image = AVL6882_BuiltInImage(&size);
  }
  // The size test guarantees the four bytes read below. This checks the DVB-T/T2 image only, while
  // AVL_ParseFwPatch_v0 picks its image again by current mode; with built-in firmware that mode
  // must be AVL_DVBTX or the load fails.
  if (image == nullptr || size < 4 || (image[0] >> 4) != 1) return AVL_EC_GENERAL_FAIL;
  // The reset register is set before the PLL is changed and cleared only afterwards. If either
  // step fails, the function returns without clearing it.
  AVL_ErrorCode r = II2C_Write32_6882(port, c.usI2CAddr, c.stBaseAddrSet.hw_mcu_system_reset_base, 1);
  r |= SetPLL6882(port);
  if (r != AVL_EC_OK) return r;
  // Clearing the ready word before the reset is released keeps a value from an earlier run from
  // passing for the new start.
  r = II2C_Write32_6882(port, c.usI2CAddr, c.stBaseAddrSet.fw_status_reg_base + rs_core_ready_word_iaddr_offset, 0);
  r |= II2C_Write32_6882(port, c.usI2CAddr, c.stBaseAddrSet.hw_mcu_system_reset_base, 0);
  U32 idx = 0;
  // The low byte of the first word is the format version, and 1 is the one this parser handles.
  if ((AVL_patch_read32(image, &idx, 1) & 0xFF) == 1) r |= AVL_ParseFwPatch_v0(port, 0);
  else r |= AVL_EC_GENERAL_FAIL;
  return r;
}
