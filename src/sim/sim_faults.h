// Faults planted in the simulated chip (BPROM_SIM_FAULTS), so that a user or a test can see
// what the program does with a chip that fails as real ones fail. The chip file keeps its
// format: the faults live only in the running simulation.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chip_models.h"

// weak=ADDR.BIT@VOLTS: once blown, the fuse reads blown only while the supply is at least
// millivolts; one further pulse makes it whole.
struct WeakFuse {
    int address, bit, millivolts;
};
// flaky=Dk@P: data line k reads the wrong level in percent % of the chip's reads.
struct FlakyLine {
    int line, percent;
};
// stuck=Ak@L or stuck=Dk@L.
struct StuckLine {
    bool data;   // a data line Dk; else an address line Ak
    int line, level;
};
// slow=ADDR.BIT@N: the fuse blows only at its N-th pulse of the process.
struct SlowFuse {
    int address, bit, pulses;
};
// late=N@MS: the N-th programming pulse of the process ends MS milliseconds late.
struct LatePulse {
    uint64_t pulse;
    int ms;
};

struct SimFaults {
    std::vector<WeakFuse> weak;
    std::vector<FlakyLine> flaky;
    std::vector<StuckLine> stuck;
    std::vector<SlowFuse> slow;
    std::vector<LatePulse> late;

    bool empty() const { return weak.empty() && flaky.empty() && stuck.empty() && slow.empty() && late.empty(); }
};

// Reads a comma-separated list of faults for a chip of the model (its words and lines); "" is
// none. False with one line in error naming BPROM_SIM_FAULTS and the item it cannot use; out
// is then not to be used.
bool sim_faults_parse(std::string_view text, const SimChipModel& model, SimFaults& out, std::string& error);

// The flaky lines' pseudo-random sequence (splitmix64): the same seed gives the same run.
struct SimRandom {
    uint64_t state = 1;
    uint64_t next();
    bool chance(int percent) { return static_cast<int>(next() % 100) < percent; }
};
