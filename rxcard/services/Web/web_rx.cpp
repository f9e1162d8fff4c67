/*
 * Renumbers hardware slots for the web and splits a card-wide channel number into port and
 * channel. The split needs the counts stored by Web_SetOwnChannelCounts and fails while the port
 * count is 0.
 */
#include "services/Web/web_rx.h"

#include <atomic>

#include "board/Log/log.h"

namespace {
std::atomic<U32> s_inputChannels{0};
std::atomic<U32> s_ports{0};
}  // namespace

U8 Web_GetWebSlot(U8 u8BHVType, U8 u8RealSlot) {
  if (u8BHVType == 0) return u8RealSlot;
  if (u8BHVType != 1) return 0;
  switch (u8RealSlot) {
    case 8: return 2;
    case 9: return 1;
    case 10: return 0;
    case 11: return 5;
    case 12: return 3;
    case 13: return 4;
    case 14: return 6;
    case 16: return 16;
    default:
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_WEB, "Invalid realchannel[%u]\r\n", u8RealSlot);
      return WEB_SLOT_INVALID;
  }
}

void Web_SetOwnChannelCounts(U32 u32InputChannelNum, U32 u32PortNum) {
  s_inputChannels.store(u32InputChannelNum);
  s_ports.store(u32PortNum);
}

U32 _web_GetInPortAndChannelByRealChannel(U32 u32RealChannel, U32* pu32WebPort, U32* pu32WebChannel) {
  const U32 ports = s_ports.load();
  if (ports == 0 || pu32WebPort == nullptr || pu32WebChannel == nullptr) return 0;  // no record yet
  // With 32 channels on 4 ports k is 8, so channel 19 falls below 24 and gives port 2, channel 3.
  // Channels left over by the division belong to no port and return 0.
  const U32 k = s_inputChannels.load() / ports;
  for (U32 p = 0; p < ports; ++p) {
    if (static_cast<U64>(u32RealChannel) < static_cast<U64>(p + 1) * k) {
      *pu32WebPort = p;
      *pu32WebChannel = u32RealChannel - p * k;
      return 1;
    }
  }
  return 0;
}
