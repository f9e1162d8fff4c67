// Linux I2C buses 0-3 through i2c-dev. Each bus has a descriptor (-1 while closed) and a
// semaphore, created when the bus is first opened, held for one address selection or one
// transfer. Messages go to standard output.
// rxcard's build (ZT_RXCARD_I2C) takes message lengths as 8 bits and has no
// i2c_write_msg_no_ack.
#pragma once
#include "Common/zt_types.h"

#ifdef ZT_RXCARD_I2C
typedef U8 I2C_MSG_LEN_T;
#else
typedef U16 I2C_MSG_LEN_T;
#endif

int i2c_OpenBus(U8 bus);
int i2c_CloseBus(U8 bus);
int i2c_set_addr(U8 bus, U8 address, int force);
int i2c_write(U8 bus, U8 offset, U8 value);
int i2c_read(U8 bus, U8 offset, U8* value);
int i2c_receive_msg(U8 bus, U8 address, U8* buffer, I2C_MSG_LEN_T length);
int i2c_write_msg(U8 bus, U8 address, U8* buffer, I2C_MSG_LEN_T length);
#ifndef ZT_RXCARD_I2C
int i2c_write_msg_no_ack(U8 bus, U8 address, U8* buffer, I2C_MSG_LEN_T length);
#endif
int i2c_dev_close(int fd);
