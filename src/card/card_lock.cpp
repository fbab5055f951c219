#include "card/card_lock.h"

#include <cstdio>

#include "card/card_registers.h"
#include "platform/dos/interpreter.h"
#include "platform/process/lock_file.h"
#include "platform/process/program_exit.h"

namespace {
struct CardLockState {
    CardLockSetup setup;
    LockFile held;
    uint16_t held_base = 0;   // with one lock per base: the base whose lock is held
};
CardLockState g_lock;

bool locking() { return g_lock.setup.per_base || !g_lock.setup.file_name.empty(); }

std::string lock_path(uint16_t io_base) {
    const CardLockSetup& s = g_lock.setup;
    return s.folder + "/" + (s.per_base ? card_lock_file_name(io_base) : s.file_name);
}

std::string card_name(uint16_t io_base) {
    if (!g_lock.setup.per_base) return g_lock.setup.card_name;
    char text[40];
    std::snprintf(text, sizeof text, "the card at I/O base %X", static_cast<unsigned>(io_base));
    return text;
}

std::string holder_text(long holder) { return holder ? "process " + std::to_string(holder) : "another process"; }

// What a refused take says: who holds the lock, or why it cannot be had.
std::string refusal_of(const LockAttempt& attempt, uint16_t io_base) {
    if (attempt.status == LockStatus::busy) {
        if (attempt.holder) return card_name(io_base) + " is in use (process " + std::to_string(attempt.holder) + ")";
        return card_name(io_base) + " is in use (by a process that " + lock_path(io_base) + " does not name)";
    }
    return "cannot lock " + card_name(io_base) + ": " + attempt.error;
}

// The lock is ours: the card's state is brought up to what the last holder left.
bool after_taking(uint16_t io_base, std::string& error) {
    g_lock.held_base = io_base;
    if (!g_lock.setup.taken || g_lock.setup.taken(error)) return true;
    lock_file_release(g_lock.held);
    return false;
}

// After the interpreter's child, before the screen comes back: the lock again, however
// long another program holds it, with one line on the terminal meanwhile. Without it the
// card cannot be driven, so the program ends.
void take_after_child() {
    const uint16_t base = g_card.io_base;
    const LockAttempt attempt = lock_file_wait(lock_path(base), g_lock.held, [base](long holder) {
        std::fprintf(stdout, "bprom: waiting for %s: in use by %s\n", card_name(base).c_str(), holder_text(holder).c_str());
        std::fflush(stdout);
    });
    std::string error;
    if (attempt.status != LockStatus::taken) error = refusal_of(attempt, base);
    else if (after_taking(base, error)) return;
    program_exit_note(error);
    program_exit(1);
}
}  // namespace

std::string card_lock_file_name(uint16_t io_base) {
    char name[32];
    std::snprintf(name, sizeof name, "bprom-%X.lock", static_cast<unsigned>(io_base));
    return name;
}

void card_lock_setup(const CardLockSetup& setup) {
    card_lock_release();
    g_lock.setup = setup;
    if (locking()) {
        interpreter_set_child_hooks(card_lock_release, take_after_child);
        program_exit_add_shutdown(card_lock_release);
    } else {
        interpreter_set_child_hooks(nullptr, nullptr);
        program_exit_remove_shutdown(card_lock_release);
    }
}

bool card_lock_take(std::string& refusal) {
    if (!locking()) return true;
    const uint16_t base = g_card.io_base;
    if (g_lock.held.held() && g_lock.setup.per_base && g_lock.held_base != base) card_lock_release();
    if (g_lock.held.held()) return true;
    const LockAttempt attempt = lock_file_take(lock_path(base), g_lock.held);
    if (attempt.status != LockStatus::taken) {
        refusal = refusal_of(attempt, base);
        return false;
    }
    return after_taking(base, refusal);
}

void card_lock_release() { lock_file_release(g_lock.held); }

BaseLock card_lock_move_to_base(uint16_t io_base) {
    BaseLock answer;
    if (!g_lock.setup.per_base || (g_lock.held.held() && g_lock.held_base == io_base)) return answer;
    LockFile other;
    const LockAttempt attempt = lock_file_take(lock_path(io_base), other);
    if (attempt.status != LockStatus::taken) {
        answer.answer = attempt.status == LockStatus::busy ? BaseLockAnswer::in_use : BaseLockAnswer::unusable;
        answer.holder = attempt.holder;
        return answer;
    }
    // The real card's state is the card's own: nothing to bring up to date.
    card_lock_release();
    g_lock.held = other;
    g_lock.held_base = io_base;
    return answer;
}

void card_lock_reset() {
    card_lock_setup(CardLockSetup{});
    g_lock = CardLockState{};
}
