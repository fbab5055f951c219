// One word's bits blown on a socket the test has powered already, as the screens' P blows
// them: the train of each 1 bit, on the run engine with the screens' policy.
#pragma once
#include <cstdint>
#include <vector>

#include "device/device_library.h"
#include "device/device_run.h"
#include "device/run_engine.h"

inline void program_nibble(uint32_t address, uint8_t data) {
    if (address >= SOCKET_WORDS) return;
    ScreenObserver observer;
    EngineRun run(selected_type(), SCREEN_POLICY, &observer);
    run.record.first = run.record.last = address;
    std::vector<uint8_t> image(address + 1, 0);
    image[address] = data;
    engine_blow(run, image);
    run_exit_on_fault(run, "program");
}
