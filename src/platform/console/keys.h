// The PC's key codes, by name. A key read without echo is one code; an extended key is the
// code EXTENDED followed by its scan code. The terminal's key decoder produces these, every
// screen compares against them, and test scripts are written in them.
#pragma once

namespace key {

// First codes.
constexpr int EXTENDED = 0;    // an extended key: its scan code is the next code
constexpr int BELL = 7;        // the bell character, as written to the console to ring it
constexpr int BACKSPACE = 8;
constexpr int TAB = 9;
constexpr int LF = 10;
constexpr int CR = 13;
constexpr int ENTER = CR;      // what the decoder gives for the Enter key
constexpr int ESC = 27;

// Enter is taken as CR or LF.
constexpr bool is_enter(int code) { return code == CR || code == LF; }
// Ctrl with a letter: 1 for Ctrl-A ... 26 for Ctrl-Z.
constexpr int ctrl(char letter) { return letter & 0x1F; }

// Scan codes: the second code of an extended key.
constexpr int CTRL_AT = 3;     // Ctrl-@, which a terminal sends as a NUL byte
constexpr int SHIFT_TAB = 15;
constexpr int F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67, F10 = 68;
constexpr int HOME = 71, UP = 72, PGUP = 73, LEFT = 75, RIGHT = 77, END = 79, DOWN = 80, PGDN = 81;
constexpr int INS = 82, DEL = 83;
constexpr int F11 = 133, F12 = 134;

// Alt with a letter A..Z, a digit 0..9, minus and equals.
constexpr int ALT_LETTER[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr int ALT_DIGIT[10] = {129, 120, 121, 122, 123, 124, 125, 126, 127, 128};
constexpr int ALT_MINUS = 130, ALT_EQUALS = 131;
// The scan code of Alt with an upper-case letter.
constexpr int alt(char letter) { return ALT_LETTER[letter - 'A']; }
constexpr int ALT_G = alt('G');   // the hex editor's goto

}  // namespace key
