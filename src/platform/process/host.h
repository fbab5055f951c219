// The machine the process runs on, as the system names it.
#pragma once
#include <string>

// The host's name (gethostname), "" when the system gives none.
std::string host_name();
