// The lock folder of the programs that tests start (test_lock_dir.cpp, in every test binary):
// also in BPROM_LOCK_DIR of the test process, so that a program started with its environment
// has it; a program started with an environment of its own is given it by name.
#pragma once

const char* test_lock_dir();
