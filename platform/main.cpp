// eitcard: entry point. Brings the card up in its fixed order and stays in the main loop.
#include "eitcard_start.h"

int main(int, char**) {
  eitcard_start();
  eitcard_main_loop();
  return 0;
}
