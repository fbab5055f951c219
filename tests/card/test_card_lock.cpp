// The card's lock: taken before the first port access or the program ends, one per I/O base
// for the real card and one for the simulated card whatever the base, let go for the
// interpreter's child and taken again after it (waiting with one line while another program
// holds it), and the I/O base screen that never probes a base another program holds. The
// other program is a second lock taken here (its process is this one) or a child process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "card/card_detect.h"
#include "card/card_lock.h"
#include "card/card_registers.h"
#include "card/io_base_screen.h"
#include "platform/console/keys.h"
#include "platform/dos/interpreter.h"
#include "platform/process/lock_file.h"
#include "platform/process/program_exit.h"
#include "support/file_content.h"
#include "support/fixture.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace {

// The file name is used as given inside the lock folder, and the card's name is put word for word
// into each refusal or waiting message.
constexpr const char* SIM_LOCK = "bprom-sim-1-2.lock";
constexpr const char* SIM_CARD = "the simulated card of chip file /chips/a.chip";

// The lock files of a test live in one folder under tmp, which lets tests inspect them, plant a
// link there or delete the folder. The member named other plays the second program.
class CardLockTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        folder = tmp / "locks";
        fs::create_directory(folder);
    }
    void TearDown() override {
        // Runs for each test, including those that never took a lock through this object.
        lock_file_release(other);
        BpromTest::TearDown();
    }
    void real_card() {
        CardLockSetup s;
        s.folder = folder.string();
        // With per_base set the file name is worked out from the base in force, so neither a file
        // name nor a card name is given.
        s.per_base = true;
        card_lock_setup(s);
    }
    // The simulated card's one lock; each take counted, as main.cpp reads the chip afresh.
    void simulated_card() {
        CardLockSetup s;
        s.folder = folder.string();
        s.file_name = SIM_LOCK;
        s.card_name = SIM_CARD;
        // Runs after the lock was obtained, and its result decides whether the take succeeds. It
        // captures the fixture, so this setup must not be used after the test has ended.
        s.taken = [this](std::string&) {
            ++takes;
            return true;
        };
        card_lock_setup(s);
    }
    std::string path_of(const std::string& name) const { return (folder / name).string(); }
    // Another program's hold on the lock file of that name.
    void hold(const std::string& name) { ASSERT_EQ(lock_file_take(path_of(name), other).status, LockStatus::taken); }
    // Whether another program could take it now (it is let go again at once).
    bool free_for_another(const std::string& name) {
        // A second take within one process conflicts with the first here, which makes this probe
        // meaningful. Locks owned by the process, as with fcntl, would let it through.
        LockFile probe;
        const bool taken = lock_file_take(path_of(name), probe).status == LockStatus::taken;
        lock_file_release(probe);
        return taken;
    }
    static std::vector<std::string> accesses_at(const std::vector<std::string>& all, uint16_t base) {
        char select[16], data[16];
        // An access names its port between blanks, as in out 2F0 E0. For base 2F0 the patterns are
        // 2F0 and 2F2, the select and data ports, each with its blanks. The blank added to every
        // entry lets a port at the very end match too.
        std::snprintf(select, sizeof select, " %X ", base);
        std::snprintf(data, sizeof data, " %X ", base + 2);
        std::vector<std::string> found;
        for (const std::string& a : all)
            if ((a + " ").find(select) != std::string::npos || (a + " ").find(data) != std::string::npos)
                found.push_back(a);
        return found;
    }
    // The holder's process id is part of the message, and since the second lock is taken in this
    // process, that id is our own.
    static std::string in_use_by_us(const char* card) {
        return std::string(card) + " is in use (process " + std::to_string(::getpid()) + ")";
    }

    fs::path folder;
    LockFile other;
    int takes = 0;
};

TEST_F(CardLockTest, RealCardHasOneLockPerBaseNamedAfterIt) {
    EXPECT_EQ(card_lock_file_name(0x200), "bprom-200.lock");
    EXPECT_EQ(card_lock_file_name(0x2E0), "bprom-2E0.lock");
    EXPECT_EQ(card_lock_file_name(0x2F0), "bprom-2F0.lock");

    real_card();
    // Only 2E0 is held. The take must fail there and succeed at 2F0, which shows that the two
    // bases do not share a lock.
    hold("bprom-2E0.lock");
    std::string refusal;
    card_set_io_base(0x2E0);
    EXPECT_FALSE(card_lock_take(refusal));
    EXPECT_EQ(refusal, in_use_by_us("the card at I/O base 2E0"));

    card_set_io_base(0x2F0);
    EXPECT_TRUE(card_lock_take(refusal)) << refusal;
    EXPECT_FALSE(free_for_another("bprom-2F0.lock"));
    card_lock_release();
    EXPECT_TRUE(free_for_another("bprom-2F0.lock"));
}

TEST_F(CardLockTest, SimulatedCardHasOneLockWhateverTheBaseReadAfreshAtEachTake) {
    simulated_card();
    std::string refusal;
    EXPECT_TRUE(card_lock_take(refusal)) << refusal;
    EXPECT_EQ(takes, 1);
    // Changing the base must not ask for another lock: the simulated card has a single file, and
    // it is held already.
    card_set_io_base(0x200);
    EXPECT_TRUE(card_lock_take(refusal));
    EXPECT_EQ(takes, 1) << "held already: nothing to read afresh";
    EXPECT_FALSE(free_for_another(SIM_LOCK));
    // The program's own hold has to go first, or the second lock below could not be taken.
    card_lock_release();

    hold(SIM_LOCK);
    EXPECT_FALSE(card_lock_take(refusal));
    EXPECT_EQ(refusal, in_use_by_us(SIM_CARD));
    // A refused take never reaches the callback, so the count stays at one.
    EXPECT_EQ(takes, 1);
}

TEST_F(CardLockTest, CardThatCannotBeBroughtUpToDateIsNotHeld) {
    CardLockSetup s;
    s.folder = folder.string();
    s.file_name = SIM_LOCK;
    s.card_name = SIM_CARD;
    // A callback that fails after the lock was obtained. Its text becomes the refusal, and the
    // lock must be let go again so that other programs are not shut out.
    s.taken = [](std::string& error) {
        error = "the chip file /chips/a.chip is no longer 512 bytes";
        return false;
    };
    card_lock_setup(s);
    std::string refusal;
    EXPECT_FALSE(card_lock_take(refusal));
    EXPECT_EQ(refusal, "the chip file /chips/a.chip is no longer 512 bytes");
    EXPECT_TRUE(free_for_another(SIM_LOCK));
}

TEST_F(CardLockTest, NoCardOrAnEmptySocketHasNoLock) {
    // Neither per_base nor a file name is set, so there is nothing to lock and the take succeeds.
    // The missing folder proves that no file is even tried.
    CardLockSetup none;
    none.folder = (tmp / "no-such-folder").string();
    card_lock_setup(none);
    std::string refusal;
    EXPECT_TRUE(card_lock_take(refusal));
    EXPECT_TRUE(refusal.empty());
    EXPECT_FALSE(fs::exists(none.folder));
}

TEST_F(CardLockTest, FolderThatCannotBeUsedRefusesTheCardNamingTheFile) {
    CardLockSetup s;
    s.folder = (tmp / "no-such-folder").string();
    // The same missing folder as with no card, but now a lock is wanted. The folder is not
    // created, and the refusal names the card, the full path and the system's reason.
    s.per_base = true;
    card_lock_setup(s);
    std::string refusal;
    EXPECT_FALSE(card_lock_take(refusal));
    EXPECT_EQ(refusal, "cannot lock the card at I/O base 2E0: " + s.folder + "/bprom-2E0.lock: No such file or directory");
}

TEST_F(CardLockTest, StartUpCheckEndsTheProgramBeforeAnyPortAccessWhenTheCardIsHeld) {
    real_card();
    hold("bprom-2E0.lock");
    // Exit code 1 and not a return: a held card ends the program, and the reason is left as an
    // exit note.
    EXPECT_EQ(run_until_script_ends([] { card_startup_check(); }), 1);
    EXPECT_EQ(program_exit_notes(), std::vector<std::string>{in_use_by_us("the card at I/O base 2E0")});
    EXPECT_TRUE(ports().accesses().empty());
    // The flag stays 0 because nothing was detected, so the second call below does the complete
    // check.
    EXPECT_EQ(g_card.detection_done, 0);
    EXPECT_EQ(screen_text(1, 11, 27), std::string(27, ' ')) << "no error screen of the card check";

    // With the other hold gone and the old note dropped, the same call has to succeed and return.
    lock_file_release(other);
    program_exit_forget_notes();
    EXPECT_EQ(run_until_script_ends([] { card_startup_check(); }), -2);
    EXPECT_EQ(g_card.card_present, 1);
    EXPECT_FALSE(free_for_another("bprom-2E0.lock")) << "held to the program's end";
}

// ---- Around the interpreter's child ------------------------------------------------------

class CardLockChildTest : public CardLockTest {
protected:
    void SetUp() override {
        CardLockTest::SetUp();
        // A skip in SetUp keeps the test body from running, while TearDown still takes place.
        if (run_command("command -v flock >/dev/null").code != 0) GTEST_SKIP() << "flock(1) is not installed";
    }
    // What the process writes to its standard output while fn runs.
    template <class Fn>
    std::string stdout_of(Fn fn) {
        // Text already buffered must go out before the switch, or it would end up in the file.
        std::fflush(stdout);
        const std::string file = (tmp / "stdout").string();
        // The redirection is made on descriptor 1 itself and not on the C stream, so output of
        // child processes is caught as well. The copy is kept to put the old output back.
        const int saved = ::dup(1);
        const int to = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(to, 1);
        ::close(to);
        fn();
        // Flushed again while descriptor 1 still points to the file; later the text would go to
        // the real output and be missing from the result.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        return file_content(file);
    }
};

TEST_F(CardLockChildTest, LetGoForTheChildAndTakenAgainAfterIt) {
    simulated_card();
    std::string refusal;
    ASSERT_TRUE(card_lock_take(refusal));
    // flock(1) of util-linux: an independent taker of the same lock.
    const std::string note = stdout_of([&] {
        // With -n flock gives up at once if the lock is held, so exit code 0 proves that the
        // program had let go before the child ran.
        EXPECT_EQ(run_interpreter("flock -n " + shell_quote(path_of(SIM_LOCK)) + " true"), 0) << "free for the child";
    });
    EXPECT_EQ(note, "");
    EXPECT_FALSE(free_for_another(SIM_LOCK)) << "taken again";
    // One take at the start and one after the child. The child may have changed the chip, so the
    // callback has to run again.
    EXPECT_EQ(takes, 2) << "the card read afresh after the child";
}

TEST_F(CardLockChildTest, WaitsWithOneLineWhileAProgramStartedThereStillHoldsIt) {
    simulated_card();
    std::string refusal;
    ASSERT_TRUE(card_lock_take(refusal));
    const std::string lock = shell_quote(path_of(SIM_LOCK)), flag = shell_quote((tmp / "holding").string());
    // Left running by the child: it takes the lock, writes its id into it, and holds it a while.
    // Bounded, so that a lock still held for the child ends the test instead of hanging it.
    const std::string command = "flock -w 5 " + lock + " sh -c 'echo $$ > " + lock + "; echo $$ > " + flag +
                                "; sleep 0.5' >/dev/null 2>&1 & n=0; while [ ! -s " + flag +
                                " ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done";
    const std::string note = stdout_of([&] { run_interpreter(command); });
    const std::string holder = file_content(tmp / "holding");
    ASSERT_FALSE(holder.empty());
    // The holder's text ends with the newline that echo wrote, which matches the end of the
    // message. Equality also shows that the line was printed once, however long the wait took.
    EXPECT_EQ(note, std::string("bprom: waiting for ") + SIM_CARD + ": in use by process " + holder);
    EXPECT_FALSE(free_for_another(SIM_LOCK));
    EXPECT_EQ(takes, 2);
}

TEST_F(CardLockChildTest, LockThatCannotBeHadAfterTheChildEndsTheProgram) {
    simulated_card();
    std::string refusal;
    ASSERT_TRUE(card_lock_take(refusal));
    // The child deletes the lock folder, so taking the lock again must fail. The program ends with
    // code 1 instead of going on without its lock.
    EXPECT_EQ(run_until_script_ends([&] { run_interpreter("rm -r " + shell_quote(folder.string())); }), 1);
    EXPECT_EQ(program_exit_notes(), std::vector<std::string>{std::string("cannot lock ") + SIM_CARD + ": " +
                                                             path_of(SIM_LOCK) + ": No such file or directory"});
}

// ---- The I/O base screen -------------------------------------------------------------------

TEST_F(CardLockTest, BaseScreenNeverProbesABaseAnotherProgramHolds) {
    real_card();
    // The start-up check takes the lock for 2E0 and keeps it, which is the state in which the
    // screen is normally opened.
    ASSERT_EQ(run_until_script_ends([] { card_startup_check(); }), -2);
    hold("bprom-2F0.lock");
    // The link points to a file that does not exist. Following it would create that file, which is
    // why its absence is checked after the key A.
    fs::create_symlink(tmp / "elsewhere", folder / "bprom-2A0.lock");   // planted: no lock to be had there
    ports().clear();
    console.keys({'F'});
    console.then([&] {
        // A refused base is not adopted: the old one stays in force and on the screen, and its
        // lock is kept.
        EXPECT_EQ(g_card.io_base, 0x2E0);
        EXPECT_EQ(screen_text(42, 21, 27), "Current I/O base-addr.: 2E0");
        const std::string answer = "2F0 in use by process " + std::to_string(::getpid());
        // The answer is centred in 33 columns with the odd blank on the right. With process id
        // 1234 it is 26 characters long, leaving 3 blanks before it and 4 after.
        const size_t left = (33 - answer.size()) / 2;
        EXPECT_EQ(screen_text(43, 22, 33), std::string(left, ' ') + answer + std::string(33 - left - answer.size(), ' '));
        EXPECT_EQ(screen_attr(43, 22), 0x4F);
        EXPECT_EQ(screen_attr(42, 23), 0x3F);
        EXPECT_TRUE(accesses_at(ports().accesses(), 0x2F0).empty()) << "not one access at the held card";
        EXPECT_TRUE(ports().accesses().empty());
        console.keys({'A'});
    });
    console.then([&] {
        EXPECT_EQ(g_card.io_base, 0x2E0);
        EXPECT_EQ(screen_text(43, 22, 33), "   2A0: its lock cannot be had   ");
        EXPECT_TRUE(ports().accesses().empty());
        EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
        console.keys({'Z'});   // another key: detection again at the base in force
    });
    console.then([&] {
        // Detection works at 2E0 straight away, so the two refused bases did not disturb the card
        // in use.
        EXPECT_EQ(screen_text(43, 22, 33), "   --- Programmer   exists ---   ");
        EXPECT_FALSE(accesses_at(ports().accesses(), 0x2E0).empty());
        ports().clear();
        console.keys({'D'});
    });
    console.then([&] {
        // The base changes although no card answers there. Having the lock decides whether a base
        // is adopted, not the outcome of detection.
        EXPECT_EQ(g_card.io_base, 0x2D0);
        EXPECT_EQ(screen_text(43, 22, 33), "--- Programmer does not exist ---");
        EXPECT_FALSE(accesses_at(ports().accesses(), 0x2D0).empty()) << "a free base is probed";
        // The old base's lock is let go once the new one is in force, so another program may use
        // the card at 2E0 from now on.
        EXPECT_TRUE(free_for_another("bprom-2E0.lock")) << "the lock follows the base in force";
        EXPECT_FALSE(free_for_another("bprom-2D0.lock"));
        console.keys({key::ESC});
    });
    EXPECT_EQ(run_until_script_ends([] { io_base_screen(); }), -2);
    EXPECT_EQ(g_card.io_base, 0x2D0);
}

TEST_F(CardLockTest, BaseScreenOfTheSimulatedCardProbesEveryBaseUnderItsOneLock) {
    simulated_card();
    ASSERT_EQ(run_until_script_ends([] { card_startup_check(); }), -2);
    ports().clear();
    console.keys({'F', key::ESC});
    EXPECT_EQ(run_until_script_ends([] { io_base_screen(); }), -2);
    EXPECT_EQ(g_card.io_base, 0x2F0);
    // No lock file belongs to 2F0 here, so the base is probed under the lock held since start-up,
    // and the count of one shows that it was not taken anew.
    EXPECT_FALSE(accesses_at(ports().accesses(), 0x2F0).empty());
    EXPECT_FALSE(free_for_another(SIM_LOCK));
    EXPECT_EQ(takes, 1);
}

}  // namespace
