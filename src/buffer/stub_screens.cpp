// Interim: replaced by the load and save screens.
#include "buffer/load_screen.h"
#include "buffer/save_screen.h"

LoadState g_load;
void load_screen() {}
void save_screen() {}
