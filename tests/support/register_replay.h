// The card's registers as a port log's lines leave them: every write of the select port and
// then the data port replayed, up to the end of the text.
#pragma once
#include <cstdint>
#include <map>
#include <string>

std::map<int, int> replay_card_registers(const std::string& log_text, uint16_t base = 0x2E0);
// Every switch open, every pin high and the rails at code 0: what a power-down leaves.
bool socket_left_down(const std::map<int, int>& registers);
// The index just past the last write that powers the socket up (DAC_VCC given a supply
// level), searched from `from`; std::string::npos when there is none.
size_t find_power_up(const std::string& log_text, size_t from = 0, uint16_t base = 0x2E0);
