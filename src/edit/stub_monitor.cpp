// Interim: replaced by the command monitor.
#include "edit/monitor.h"

MonitorState g_monitor;
void command_monitor() {}
