// Pieces that several screens draw alike: the operation panel with its title, the foot of the
// load and save screens, a failure message and the mark of a run that went well.
#pragma once
#include "ui/keyboard.h"

// The operation panel (rows 12 to 24, columns 41 to 80) framed in ATTR_PANEL, with the title in
// ATTR_STATUS over its top border at column title_col; left in ATTR_PANEL for the prompts inside it.
void operation_panel(const char* title, int title_col);

// "Press any key to continue" and "Or press CR to back to menu" at (42,21) and (42,22) in
// the current attribute, then the key that answers them. The save screen's second line ends
// in one blank more, so that its cursor waits a column further on.
enum class FooterEnd { text, blank };
Key continue_footer(FooterEnd end);

// A failure in a screen's own panel: three beeps, then the text at (col,row) in ATTR_ERROR. The
// attribute stays ATTR_ERROR, so a caller may add to the message.
void error_message(int col, int row, const char* text);

// The bell on standard output, then " OK !" at the cursor.
void ok_mark();
