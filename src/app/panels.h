// Coloured rectangular panels and the field editor that every screen is built from.
// Rectangles are 0-based and inclusive: rows 0..24, columns 0..79.
#pragma once
#include <cstdint>

struct PanelState {
    bool double_line = false;   // draw_frame uses double-line characters while set
};
extern PanelState g_panels;

// The record that field_input edits: capacity, length, then the NUL-terminated text.
struct FieldRecord {
    uint8_t capacity = 0;
    int8_t length = 0;
    char text[80] = {};
};
constexpr int FIELD_MAX_CAPACITY = 79;

void clear_region(int16_t top, int16_t left, int16_t bottom, int16_t right);
void draw_frame(int16_t top, int16_t left, int16_t bottom, int16_t right);
void clear_frame(int16_t top, int16_t left, int16_t bottom, int16_t right);
void beep3();
// 1 on Enter, 0 on Tab, -1 on Esc. The field starts where the cursor stands.
int16_t field_input(FieldRecord& record);
