// The simulation's own models of the chips that may stand in the socket, keyed by type name.
// They are written from the makers' data sheets apart from the program's device table, and
// take nothing from it, so that the simulated chip stays an independent check of what the
// program drives: a pin or a level that the program gets wrong shows as a chip that does not
// answer or does not take its fuse.
#pragma once
#include <string>
#include <string_view>

// What a chip's outputs do while one of its enables is inactive.
enum class DisabledOutputs {
    off,   // released: the card's pull-ups read them high
};

struct SimChipModel {
    const char* type;          // the type name, as BPROM_SIM_TYPE names it
    int words;                 // a power of two
    int address_lines;
    int address_pins[9];       // the socket pin of A0, A1, ...
    int data_lines;
    int data_pins[4];          // the socket pin of D0, D1, ...
    int ce_pin;                // /CE: the enable a read holds low and the programming pulse takes low
    int ce2_pin;               // a second active-low enable, 0 for none: the chip answers only while it is low
    int supply_pin;            // VCC: the chip is powered only while a rail is switched to it
    int first_pin, last_pin;   // the socket pins the package covers
    DisabledOutputs disabled;
    // The supply at which the chip is read, and the programming level of its supply pin, in mV.
    int read_min_mv, read_max_mv;
    int program_min_mv, program_max_mv;
    // How long /CE must stay low, in microseconds, for a fuse to blow.
    int pulse_min_us, pulse_max_us;
    // Above this its supply pin is at a programming level; held there longer than the stretches
    // below, the chip is stressed.
    int high_supply_mv;
    int stress_supply_us;      // the supply pin above the high level at a stretch
    int stress_pulse_us;       // /CE low with the supply pin above the high level
};

// The type BPROM_SIM_TYPE names when it is not set.
inline constexpr const char* SIM_DEFAULT_TYPE = "MH74S571";

// The model of the type, any case; nullptr when there is none.
const SimChipModel* sim_chip_model(std::string_view type);
// The model whose chip file size words is, nullptr when none: for a message.
const SimChipModel* sim_chip_model_of_words(long long words);
// "MH74S571", "MH74S571 or MH74S287": every type a model is kept for, for a message.
std::string sim_chip_model_names();
// The line that refuses a type no model is kept for.
std::string sim_chip_type_refusal(std::string_view type);
