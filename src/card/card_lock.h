// One program per card. A program holds its card's lock from before its first port access to
// its end, so that two programs never drive one card at once (two runs on one chip would
// un-blow each other's fuses, a probe would cut another program's pulse). The interactive
// program lets it go while the command interpreter's child runs, which may be a bprom of its
// own, and takes it again, waiting, when the child ends.
//
// Which lock guards the card is the configuration's: the real card's lock is its I/O base's
// (a machine may hold a card at each of the sixteen bases), the simulated card's is its chip
// file's whatever the base; where nothing is shared with another process (no card, an empty
// simulated socket) there is none, and taking it always succeeds.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct CardLockSetup {
    std::string folder;     // where the lock files are
    bool per_base = false;  // the real card: the lock of the I/O base in force
    // Else the one lock file of the card ("": no lock) and the card's name for the messages
    // ("the simulated card of chip file PATH").
    std::string file_name;
    std::string card_name;
    // Run each time the lock has been taken (the card's state may have changed while another
    // process held it: the simulated chip is read afresh). False with one line: the card can
    // no longer be used.
    std::function<bool(std::string& error)> taken;
};

// Puts the setup in force, with the lock let go around the interpreter's child and at the
// program's end. A lock held is let go first.
void card_lock_setup(const CardLockSetup& setup);

// The real card's lock file at an I/O base: "bprom-2E0.lock".
std::string card_lock_file_name(uint16_t io_base);

// Takes the card's lock at once (nothing when it is held already). False with one line
// (without "bprom: "): "the card at I/O base 2E0 is in use (process 4242)", or why the lock
// cannot be used.
bool card_lock_take(std::string& refusal);
void card_lock_release();

// For the I/O base screen: may the card at io_base be probed? With one lock per base, the
// base's lock is taken in place of the one held; a base held by another process is not. With
// one lock for the card, or none, every base may be probed.
enum class BaseLockAnswer { free, in_use, unusable };
struct BaseLock {
    BaseLockAnswer answer = BaseLockAnswer::free;
    long holder = 0;   // in_use: the holder's process id, 0 when unknown
};
BaseLock card_lock_move_to_base(uint16_t io_base);

void card_lock_reset();   // no setup, nothing held (tests)
