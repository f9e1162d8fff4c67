// CRC-32 and small conversion helpers shared by both cards.
#pragma once
#include "zt_types.h"

// CRC-32, polynomial 0x04C11DB7, MSB first, no reflection, no final XOR. The register
// starts at init, where 0 stands for 0xFFFFFFFF (the MPEG-2 section CRC). A null data logs
// and gives 0; a zero length gives the starting register.
U32 Common_CRCCalculate(const U8* data, U32 length, U32 init);

// Bit-by-bit form of the same CRC: the reference the fast form is tested against.
U32 Common_CRCCalculateBitwise(const U8* data, U32 length, U32 init);

// Packs length bytes into length/4 big-endian words; nothing when a pointer is null or
// (length & 0xFF) >= 197 (at most one 196-byte stream unit per call).
void Common_ChangeBit8To32(U32* words, const U8* bytes, U32 length);

// Dotted form of a host-order IPv4 address into text (at least 16 bytes).
void Common_AddrU32toString(char* text, U32 address);

// For each big-endian 16-bit unit of source with a zero high byte, writes its low byte to
// the next target byte; other units leave their target byte as it is. No terminator.
void Common_ConvertUTF16ToASC(const U8* source, U32 length, U8* target);

// Diagnostic: logs memory and CPU lines of "top". 0, or -1 when top cannot be run.
S32 Common_GetSystemAnalysis(void);
