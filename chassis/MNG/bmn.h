// Board management: reboot, the default MAC address and the network-quality test with its
// iperf3 package.
#pragma once
#include <string>
#include <vector>

#include "Common/zt_types.h"

#define BMN_IPERF3_PACKAGE "/zentor_app//app/iperf3.tar"
// Where the package puts the program, looked up in this order below the root.
#define BMN_IPERF3_PROGRAM "/usr/bin/iperf3"
#define BMN_IPERF3_PROGRAM_ALT "/bin/iperf3"
#define BMN_NETTEST_CMD_LEN 1000      // one test command line with its added options
#define BMN_NETTEST_DEFAULT_SECONDS 10
#define BMN_NETTEST_MAX_SECONDS 60
#define BMN_NETTEST_MAX_STREAMS 8
#define BMN_NETTEST_KILL_MARGIN_MS 10000u  // a run still going this long after its -t is killed

// Operator reboot: "sync", the backboard told (0xF02 to slot 16), then the reboot. The send's
// failure code when the backboard does not take it (the card then keeps running).
ztErrCode BMN_Reboot(void);
// "reboot"; 0.
ztErrCode ZOVudi_RebootSubboard(void);
// 1 unless the six bytes are all 0x00 or all 0xFF.
U32 BMN_IsVaildMacAddress(const U8* pu8Mac);
// 02:4E:71:FF:FF:<slot> into pu8Mac: 0, or 1 without a buffer.
U32 BMN_InitDefaultMacAddress(U8 u8Slot, U8* pu8Mac);
// The three iperf3 runs of ZOVudi 0xF06 (the text up to its first zero byte): 0, or 4
// without a text. A text that is not an allowed iperf3 client call runs nothing (logged).
ztErrCode NetWorkQualityTest(const char* pcText);
// Unpacks the iperf3 package at the root: 0, or 1 when it is missing or refused.
U32 Iperf3SoftwareInit(void);

// The checked words of a test text: words[0] is "iperf3", the rest client options. false
// (with the reason) when the text is refused; *seconds gets the run time (-t, else 10).
bool BMN_ParseNetTestText(const char* pcText, std::vector<std::string>& words, U32* seconds, std::string* why);
