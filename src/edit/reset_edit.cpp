#include "app/state_reset.h"
#include "edit/monitor.h"

void edit_reset() { g_monitor = MonitorState{}; }
