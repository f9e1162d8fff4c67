// UART driver on a pty: the test holds the master end, the driver opens the slave through the
// card path /dev/ttyPS1 (a link in the sandbox).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Driver/UART/uart.h"
#include "hal/paths.h"

namespace {

class UartTest : public ::testing::Test {
 protected:
  // The slave end can be opened only after grantpt and unlockpt, so both come before the link that
  // lets the driver find it. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const std::filesystem::path link = hal::path(UART1_DEV_NAME);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(ptsname(master_), link);
  }
  // The driver's descriptors are closed before the master end. The -1 that master_ starts with
  // keeps a failed set-up from closing a descriptor it never got.
  void TearDown() override {
    uart_CloseAll();
    if (master_ >= 0) close(master_);
  }
  int master_ = -1;
};

TEST_F(UartTest, InitConfiguresRaw8N1At115200AndRefusesASecondOpen) {
  ASSERT_EQ(uart1_Init(), static_cast<U32>(ZT_UART_SUCCESS));
  ASSERT_GE(g_UART1Fd, 1);
  termios t{};
  ASSERT_EQ(tcgetattr(g_UART1Fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  // With VMIN at 0 a read does not insist on a first byte, which the non-waiting reads tested
  // below depend on.
  EXPECT_EQ(t.c_cc[VMIN], 0);

  const int fd = g_UART1Fd;
  // The refusal must leave the open port as it was: same descriptor, same control flags.
  EXPECT_EQ(uart1_Init(), static_cast<U32>(ZT_UART_ALREADY_OPEN_ERR));
  EXPECT_EQ(g_UART1Fd, fd);
  termios again{};
  ASSERT_EQ(tcgetattr(g_UART1Fd, &again), 0);
  EXPECT_EQ(again.c_cflag, t.c_cflag);
}

TEST_F(UartTest, SetMapsSpeedsBitsAndParity) {
  const int fd = uart_OpenDev(UART1_DEV_NAME);
  ASSERT_GE(fd, 0);
  struct Case {
    int speed, bits, stop, parity;
    speed_t want_speed;
    tcflag_t want_cflag_set;
    tcflag_t want_iflag_set;
  };
  // 57600 is accepted but comes out as B115200. Even parity shows as INPCK without PARODD, odd
  // parity as both, and 's' as neither, like 'n'.
  const Case cases[] = {
      {57600, 8, 1, 'n', B115200, 0, 0},
      {9600, 7, 2, 'E', B9600, CSTOPB, INPCK},
      {4800, 8, 1, 'o', B4800, PARODD, INPCK},
      {2400, 8, 1, 's', B2400, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    ASSERT_EQ(uart_Set(fd, c.speed, c.bits, c.stop, c.parity), static_cast<U32>(ZT_UART_SUCCESS));
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), c.want_speed);
    // A pty always reports 8 bits without parity generation; the other settings stay.
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.want_cflag_set);
    EXPECT_EQ(t.c_iflag & INPCK, c.want_iflag_set);
  }
  close(fd);
  EXPECT_EQ(uart_Set(-1, 9600, 8, 1, 'n'), static_cast<U32>(ZT_UART_GET_OLDCONFIG_ERR));
}

TEST_F(UartTest, ReadsWithoutWaitingAndWrites) {
  ASSERT_EQ(uart1_Init(), 0u);
  U8 buf[UART_RD_LENGTH];
  S32 len = 0;
  EXPECT_EQ(uart1_Read(buf, &len), 0u);  // nothing waiting: at once, length -1
  EXPECT_EQ(len, -1);

  const char msg[] = "\x7e\x01hello";
  ASSERT_EQ(write(master_, msg, sizeof msg - 1), static_cast<ssize_t>(sizeof msg - 1));
  // len is -1 from the empty read, so the loop is entered. It gives the pty up to 200 times 5 ms,
  // one second, to deliver the bytes.
  for (int i = 0; i < 200 && len <= 0; ++i) {
    usleep(5000);
    uart1_Read(buf, &len);
  }
  ASSERT_EQ(len, static_cast<S32>(sizeof msg - 1));
  EXPECT_EQ(0, memcmp(buf, msg, sizeof msg - 1));
  // The driver puts a zero after the data, so the buffer needs room for one byte more than was
  // received.
  EXPECT_EQ(buf[len], 0);

  // The 0 in the middle and the 0xFF show that the length decides what is sent, not a terminator,
  // and that raw output changes no byte.
  const U8 out[] = {1, 2, 3, 0, 0xFF};
  EXPECT_EQ(uart1_Write(out, sizeof out), 0u);
  U8 got[8] = {};
  ssize_t n = 0;
  for (int i = 0; i < 200 && n <= 0; ++i) {
    n = read(master_, got, sizeof got);
    if (n <= 0) usleep(5000);
  }
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof out));
  EXPECT_EQ(0, memcmp(got, out, sizeof out));

  EXPECT_EQ(uart_Read(-1, buf, &len), 1u);
  EXPECT_EQ(uart_Read(g_UART1Fd, nullptr, &len), 1u);
  EXPECT_EQ(uart_Write(g_UART1Fd, nullptr, 3), 1u);
}

TEST_F(UartTest, MissingDeviceFailsToOpen) {
  // SetUp links only the path of UART1, so the sandbox has no device for UART0. A descriptor below
  // 1 stands for a port that is not open.
  EXPECT_EQ(uart0_Init(), static_cast<U32>(ZT_UART_OPEN_ERR));
  EXPECT_LT(g_UART0Fd, 1);
  EXPECT_EQ(uart_OpenDev(nullptr), -1);
}

}  // namespace
