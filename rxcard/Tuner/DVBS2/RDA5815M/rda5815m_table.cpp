// Initial register settings of the RDA5815M on this board (27 MHz crystal): 141 writes in the
// order they go out. Rows marked false hold placeholders for board values not yet taken from
// the tuner's documentation; their position and register keep the list's order and length.
#include "Tuner/DVBS2/RDA5815M/rda5815m.h"

const RDA5815_InitEntry RDA5815_InitTable[RDA5815_INIT_WRITES] = {
    {0x04, 0x04, true},   // 1
    {0x04, 0x05, true},   // 2
    {0x1A, 0x13, true},   // 3
    {0x41, 0x53, true},   // 4
    {0x38, 0x9B, true},   // 5
    {0x07, 0x00, false},  // 6 board value to fill in
    {0x08, 0x00, false},  // 7 board value to fill in
    {0x09, 0x00, false},  // 8 board value to fill in
    {0x0A, 0x00, false},  // 9 board value to fill in
    {0x0B, 0x00, false},  // 10 board value to fill in
    {0x0C, 0x00, false},  // 11 board value to fill in
    {0x0D, 0x00, false},  // 12 board value to fill in
    {0x0E, 0x00, false},  // 13 board value to fill in
    {0x0F, 0x00, false},  // 14 board value to fill in
    {0x10, 0x00, false},  // 15 board value to fill in
    {0x11, 0x00, false},  // 16 board value to fill in
    {0x12, 0x00, false},  // 17 board value to fill in
    {0x13, 0x00, false},  // 18 board value to fill in
    {0x14, 0x00, false},  // 19 board value to fill in
    {0x15, 0x00, false},  // 20 board value to fill in
    {0x16, 0x00, false},  // 21 board value to fill in
    {0x17, 0x00, false},  // 22 board value to fill in
    {0x19, 0x00, false},  // 23 board value to fill in
    {0x18, 0x4B, true},   // 24
    {0x30, 0xFF, true},   // 25
    {0x5C, 0xFF, true},   // 26
    {0x1B, 0x00, false},  // 27 board value to fill in
    {0x1C, 0x00, false},  // 28 board value to fill in
    {0x1D, 0x00, false},  // 29 board value to fill in
    {0x1E, 0x00, false},  // 30 board value to fill in
    {0x1F, 0x00, false},  // 31 board value to fill in
    {0x20, 0x00, false},  // 32 board value to fill in
    {0x21, 0x00, false},  // 33 board value to fill in
    {0x22, 0x00, false},  // 34 board value to fill in
    {0x23, 0x00, false},  // 35 board value to fill in
    {0x24, 0x00, false},  // 36 board value to fill in
    {0x25, 0x00, false},  // 37 board value to fill in
    {0x26, 0x00, false},  // 38 board value to fill in
    {0x27, 0x00, false},  // 39 board value to fill in
    {0x28, 0x00, false},  // 40 board value to fill in
    {0x05, 0xAA, true},   // 41
    {0x06, 0xAA, true},   // 42
    {0x29, 0x00, false},  // 43 board value to fill in
    {0x2A, 0x00, false},  // 44 board value to fill in
    {0x2B, 0x00, false},  // 45 board value to fill in
    {0x2C, 0x00, false},  // 46 board value to fill in
    {0x2D, 0x00, false},  // 47 board value to fill in
    {0x2E, 0x00, false},  // 48 board value to fill in
    {0x18, 0x0C, true},   // 49
    {0x30, 0x1C, true},   // 50
    {0x5C, 0x2C, true},   // 51
    {0x2F, 0x00, false},  // 52 board value to fill in
    {0x31, 0x00, false},  // 53 board value to fill in
    {0x32, 0x00, false},  // 54 board value to fill in
    {0x33, 0x00, false},  // 55 board value to fill in
    {0x34, 0x00, false},  // 56 board value to fill in
    {0x35, 0x00, false},  // 57 board value to fill in
    {0x36, 0x00, false},  // 58 board value to fill in
    {0x37, 0x00, false},  // 59 board value to fill in
    {0x39, 0x00, false},  // 60 board value to fill in
    {0x3A, 0x00, false},  // 61 board value to fill in
    {0x3B, 0x00, false},  // 62 board value to fill in
    {0x3C, 0x00, false},  // 63 board value to fill in
    {0x3D, 0x00, false},  // 64 board value to fill in
    {0x3E, 0x00, false},  // 65 board value to fill in
    {0x3F, 0x00, false},  // 66 board value to fill in
    {0x40, 0x00, false},  // 67 board value to fill in
    {0x42, 0x00, false},  // 68 board value to fill in
    {0x43, 0x00, false},  // 69 board value to fill in
    {0x44, 0x00, false},  // 70 board value to fill in
    {0x45, 0x00, false},  // 71 board value to fill in
    {0x46, 0x00, false},  // 72 board value to fill in
    {0x47, 0x00, false},  // 73 board value to fill in
    {0x48, 0x00, false},  // 74 board value to fill in
    {0x49, 0x00, false},  // 75 board value to fill in
    {0x4A, 0x00, false},  // 76 board value to fill in
    {0x4B, 0x00, false},  // 77 board value to fill in
    {0x4C, 0x00, false},  // 78 board value to fill in
    {0x4D, 0x00, false},  // 79 board value to fill in
    {0x4E, 0x00, false},  // 80 board value to fill in
    {0x4F, 0x00, false},  // 81 board value to fill in
    {0x50, 0x00, false},  // 82 board value to fill in
    {0x51, 0x00, false},  // 83 board value to fill in
    {0x52, 0x00, false},  // 84 board value to fill in
    {0x53, 0x00, false},  // 85 board value to fill in
    {0x54, 0x00, false},  // 86 board value to fill in
    {0x55, 0x00, false},  // 87 board value to fill in
    {0x56, 0x00, false},  // 88 board value to fill in
    {0x57, 0x00, false},  // 89 board value to fill in
    {0x58, 0x00, false},  // 90 board value to fill in
    {0x59, 0x00, false},  // 91 board value to fill in
    {0x5A, 0x00, false},  // 92 board value to fill in
    {0x5B, 0x00, false},  // 93 board value to fill in
    {0x5D, 0x00, false},  // 94 board value to fill in
    {0x5E, 0x00, false},  // 95 board value to fill in
    {0x5F, 0x00, false},  // 96 board value to fill in
    {0x60, 0x00, false},  // 97 board value to fill in
    {0x61, 0x00, false},  // 98 board value to fill in
    {0x62, 0x00, false},  // 99 board value to fill in
    {0x63, 0x00, false},  // 100 board value to fill in
    {0x64, 0x00, false},  // 101 board value to fill in
    {0x65, 0x00, false},  // 102 board value to fill in
    {0x66, 0x00, false},  // 103 board value to fill in
    {0x67, 0x00, false},  // 104 board value to fill in
    {0x68, 0x00, false},  // 105 board value to fill in
    {0x69, 0x00, false},  // 106 board value to fill in
    {0x6A, 0x00, false},  // 107 board value to fill in
    {0x6B, 0x00, false},  // 108 board value to fill in
    {0x6C, 0x00, false},  // 109 board value to fill in
    {0x6D, 0x00, false},  // 110 board value to fill in
    {0x6E, 0x00, false},  // 111 board value to fill in
    {0x6F, 0x00, false},  // 112 board value to fill in
    {0x70, 0x00, false},  // 113 board value to fill in
    {0x71, 0x00, false},  // 114 board value to fill in
    {0x72, 0x00, false},  // 115 board value to fill in
    {0x73, 0x00, false},  // 116 board value to fill in
    {0x74, 0x00, false},  // 117 board value to fill in
    {0x75, 0x00, false},  // 118 board value to fill in
    {0x76, 0x00, false},  // 119 board value to fill in
    {0x77, 0x00, false},  // 120 board value to fill in
    {0x78, 0x00, false},  // 121 board value to fill in
    {0x79, 0x00, false},  // 122 board value to fill in
    {0x7A, 0x00, false},  // 123 board value to fill in
    {0x7B, 0x00, false},  // 124 board value to fill in
    {0x7C, 0x00, false},  // 125 board value to fill in
    {0xC6, 0x00, false},  // 126 board value to fill in
    {0x90, 0x15, true},   // 127
    {0x91, 0x39, true},   // 128
    {0x92, 0x30, true},   // 129
    {0x93, 0x27, true},   // 130
    {0x94, 0x29, true},   // 131
    {0x95, 0x0D, true},   // 132
    {0x96, 0x10, true},   // 133
    {0x97, 0x1E, true},   // 134
    {0x98, 0x1A, true},   // 135
    {0x99, 0x19, true},   // 136
    {0x9A, 0x19, true},   // 137
    {0x9B, 0x32, true},   // 138
    {0x9C, 0x1F, true},   // 139
    {0x9D, 0x31, true},   // 140
    {0x9E, 0x43, true},   // 141
};
