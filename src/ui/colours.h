// The screen's colours by role: the PC text attributes every screen draws in (background in
// bits 4-6, foreground in bits 0-3, blink in bit 7). A screen names the role, never the number.
#pragma once
#include <cstdint>

// The main screen's background, its title and the work area: yellow on light grey.
constexpr uint8_t ATTR_SCREEN = 0x7E;
// Panels, their frames and the prompts inside them: bright white on cyan.
constexpr uint8_t ATTR_PANEL = 0x3F;
// Status panels, titles, the selected entry of a list and the menu's prompt line: bright white
// on blue.
constexpr uint8_t ATTR_STATUS = 0x1F;
// Errors and warnings: bright white on red.
constexpr uint8_t ATTR_ERROR = 0x4F;
// Work in progress: blinking bright white on green.
constexpr uint8_t ATTR_BUSY = 0xAF;
// The card check's error screen: light red on black.
constexpr uint8_t ATTR_CARD_ERROR = 0x0C;
// The DOS shell and the screen left at exit: light grey on black, as DOS leaves it.
constexpr uint8_t ATTR_DOS = 0x07;
