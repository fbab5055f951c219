/*
 * Puts the monitor's range and value back to their initial defaults.
 */
#include "edit/monitor.h"

void edit_reset() { g_monitor = MonitorState{}; }
