// Interim: replaced by the card detection, pin functions and timer work.
#include "card/card_detect.h"
#include "card/pins.h"
#include "card/timing.h"

bool card_probe(int, uint8_t) { return true; }
bool card_detect() { return false; }
void card_startup_check() {}
void io_base_screen() {}
const PinMap* pin_map(uint8_t) { return nullptr; }
int pin_set(int16_t, uint8_t, int) { return 0; }
int pin_level(int16_t) { return 0; }
void delay_us(uint16_t n) { delay_us_host(n); }
