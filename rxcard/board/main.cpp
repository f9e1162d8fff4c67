// rxcard: entry point of the receiver card. The program reads no arguments.
#include "board/rx_main.h"

int main(int, char**) { return rxcard_main(); }
