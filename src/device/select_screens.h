// The manufacturer and type selection screens (main menu keys M and T): a numbered list of the
// library's entries, a number typed and Enter to choose one.
#pragma once

void mfr_select_screen();
void type_select_screen();
