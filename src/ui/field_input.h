// The field editor through which every typed value is read (file names, addresses, monitor
// commands).
#pragma once
#include <cstdint>

// The record that field_input edits: capacity, length, then the NUL-terminated text.
struct FieldRecord {
    uint8_t capacity = 0;
    int8_t length = 0;
    char text[80] = {};
};
constexpr int FIELD_MAX_CAPACITY = 79;

// 1 on Enter, 0 on Tab, -1 on Esc. The field starts where the cursor stands.
int16_t field_input(FieldRecord& record);
