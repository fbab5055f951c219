// Coloured rectangular panels that every screen is built from. Rectangles are 0-based and
// inclusive: rows 0..24, columns 0..79. The drawing uses the console's current attribute.
#pragma once
#include <cstdint>

// Program-wide state of the screen layer.
struct PanelState {
    bool double_line = false;   // draw_frame uses double-line characters while set
};
extern PanelState g_panels;

void ui_reset();
// Only the load screen draws double-line frames, and it clears the flag again after them.
void panels_double_line(bool on);

void clear_region(int16_t top, int16_t left, int16_t bottom, int16_t right);
void draw_frame(int16_t top, int16_t left, int16_t bottom, int16_t right);
void clear_frame(int16_t top, int16_t left, int16_t bottom, int16_t right);
void beep3();
