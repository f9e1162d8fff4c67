// The message table. The rxcard build leaves out the rows its table does not have.
#include "err.h"

#include <atomic>

namespace {
// One setting for the whole process, English until changed. It is atomic because a thread may
// change it while others look up messages; relaxed order is enough, as no other data is published
// through it.
std::atomic<U32> g_enLanguage{ZT_LANGUAGE_ENGLISH};
}

// Searched from the top, so the rows need no order (0x30B stands before 0x303), but of two rows
// with the same code only the first would be found. The 0xFFFFFFFF row marks the end: a row placed
// after it is not reached. A row needs both texts, since the lookup returns one of them as it
// stands, without falling back to the other language.
const ST_ZT_ERRINFO g_stErrArray[] = {
    {0x0, "Success!", "成功"},
    {0x1, "Failure!", "失败"},
    {0x2, "Configure timeout!", "配置超时"},
    {0x3, "Version error!", "版本错误"},
    {0x4, "Parameter error!", "参数错误"},
    {0x5, "CRC error!", "CRC校验错误"},
    {0x6, "File doesn't exist!", "文件不存在"},
    {0x7, "File doesn't read!", "文件不可读"},
    {0x8, "Insufficient memory!", "内存不足"},
    {0x9, "Check upgrade file header failed", "升级文件头部校验失败"},
    {0xA, "Check network synchronization failed", "校验网络同步失败"},
    {0xB, "No DNS information", "没有DNS信息"},
    {0xC, "No NetWork Card information", "没有网卡信息"},
    {0xD, "Parameter has been modified", "参数已经被修改过"},
    {0xE, "Real-time stream abnormal", "实时码流异常"},
    {0xF, "Data structure does not match", "数据结构不匹配"},
    {0x10, "Hardware version  does not match", "硬件版本不匹配"},
    {0x11, "Device temperature is too high", "设备温度过高"},
    {0x12, "Unzip upgrade file failed", "解压升级文件失败"},
    {0x202, "Encoder config timeout!", "编码器配置超时"},
    {0x203, "Encoder parameters error!", "编码器参数错误"},
    {0x204, "Encoder firmware error!", "编码器固件错误"},
    {0x205, "Encoder doesn't lock signal!", "编码没有锁定信号"},
    {0x306, "Web sent wrong parameters!", "Web下发参数有误"},
    {0x307, "Get wrong parameters from server-side!", "获取服务端参数有误"},
    {0x30B, "Compress file failed!", "压缩文件失败"},
    {0x30C, "Failure to create directory!", "目录创建失败"},
    {0x303, "Open memory failed!", "开辟内存失败"},
    {0x304, "Get PE parameters failed!", "获取PE参数失败"},
    {0x305, "Set PE parameters failed!", "设置PE参数失败"},
    {0x308, "User authentication failed!", "用户认证失败"},
    {0x309, "Get player failed!", "获取播放器失败"},
    {0x30A, "Get program list failed!", "获取列表节目失败"},
#ifndef ZT_RXCARD_ERRTABLE
    {0x33D, "Nonsupport softreboot!", "不支持软重启,请手动断电重启"},
#endif
#ifndef ZT_RXCARD_ERRTABLE
    {0x33E, "Reboot Error!", "重启失败"},
#endif
    {0x402, "Username or password, length error", "用户名密码，长度错误"},
    {0x403, "Please Login", "请登录"},
    {0x404, "User does not exist", "用户不存在"},
    {0x405, "Users reach to the maximum number", "用户满了"},
    {0x406, "File open failed!", "文件打开失败"},
    {0x407, "Password error", "用户密码错误"},
    {0x502, "Thread creation failed", "线程创建失败"},
    {0x503, "Serial port receive data loss", "串口接收数据丢失"},
    {0x504, "Serial port receive data header error", "串口接收数据头错误"},
    {0x505, "Serial port receive data slot error", "串口接收数据槽号错误"},
    {0x506, "Receive data loss via IP", "IP接收数据丢失"},
#ifndef ZT_RXCARD_ERRTABLE
    {0x507, "Output board's ip temp data full", "输出板IP临时数据满了"},
#endif
#ifndef ZT_RXCARD_ERRTABLE
    {0x508, "Output board's ip temp data combinepack error", "输出板IP组包错误"},
#endif
    {0x602, "IP communication socket open failed!", "IP通信创建失败"},
    {0x603, "IP communication socket connect failed!", "IP通信连接失败"},
    {0x604, "IP communication connect time out!", "IP通信连接超时"},
#ifndef ZT_RXCARD_ERRTABLE
    {0x605, "IP communication send failed!", "IP通信发送失败"},
#endif
    {0x800, "CAM was removed", "CAM被清除"},
    {0x881, "CAM1 configuration conflict!", "CAM1冲突"},
    {0x882, "CAM2 configuration conflict!", "CAM2冲突"},
    {0x802, "Parameter input error", "输入参数错误"},
    {0x803, "Array out of range", "数组越界"},
    {0x804, "Insufficient memory!", "内存不足"},
    {0x805, "Insufficient TS resources!", "TS资源不足"},
    {0x806, "TS data abnormal", "TS数据异常"},
    {0x807, "TS data does not exist", "TS数据不存在"},
    {0x808, "PSI filter timeout", "过滤PSI超时"},
    {0x809, "CRC error", "CRC错误"},
    {0x80A, "Program already exists", "节目已经存在"},
#ifndef ZT_RXCARD_ERRTABLE
    {0x80E, "PID already exists", "PID已经存在"},
#endif
    {0x80B, "PID Conflict!", "PID冲突"},
#ifndef ZT_RXCARD_ERRTABLE
    {0x80D, "Service ID conflict!", "节目号冲突"},
#endif
#ifndef ZT_RXCARD_ERRTABLE
    {0x80F, "PID Mux fail!", "输出板版本不支持PID复用"},
#endif
#ifndef ZT_RXCARD_ERRTABLE
    {0x810, "Descramble and bypass conflict!", "直通与解扰冲突"},
#endif
#ifndef ZT_RXCARD_ERRTABLE
    {0x812, "Program Channel conflict!", "节目通道号冲突!"},
#endif
#ifndef ZT_RXCARD_ERRTABLE
    {0x813, "Output board construct outputTS error!", "输出板构造流结构错误"},
#endif
    {0x902, "Parameter input error", "输入参数错误"},
    {0x903, "Array out of range", "数组越界"},
    {0xFFFFFFFFu, "", ""},
};

// Returns 0 when the language is taken. For a value other than the two known ones it returns
// 0xFFFFFFFF and the current language stays in force. The change applies to lookups that start
// after it; strings already handed out keep their language.
U32 err_SetLanguage(U32 language) {
  if (language != ZT_LANGUAGE_CHINESE && language != ZT_LANGUAGE_ENGLISH) return 0xFFFFFFFFu;
  g_enLanguage.store(language, std::memory_order_relaxed);
  return 0;
}

// Walks the table for code and returns the text in the language read once at the start. The
// pointer refers to static storage, so it stays valid and must not be freed. An unknown code gives
// null, which a caller has to handle before printing: 0x605, for example, has a row only when
// ZT_RXCARD_ERRTABLE is not defined.
const char* err_GetErrCodeString(U32 code) {
  const U32 lang = g_enLanguage.load(std::memory_order_relaxed);
  // The limit is only a backstop, as the table is far shorter and its end row stops the search
  // first.
  for (unsigned i = 0; i < 1024; ++i) {
    const ST_ZT_ERRINFO& row = g_stErrArray[i];
    // Tested before the match, so looking up 0xFFFFFFFF itself gives null and not the empty text
    // of the end row.
    if (row.u32ErrCode == 0xFFFFFFFFu) break;
    if (row.u32ErrCode == code) return lang == ZT_LANGUAGE_CHINESE ? row.szChinese : row.szEnglish;
  }
  return nullptr;
}
