// The README's first run, key for key, on the example files of the repository: load
// examples/pattern.hex from the list (key 2), program it (P, Y), verify it (V, Y): " OK !".
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_program.h"
#include "platform/console/keys.h"
#include "support/fixture.h"

namespace fs = std::filesystem;

namespace {

class WalkthroughTest : public BpromTest {
protected:
    void SetUp() override {
        BpromTest::SetUp();
        // The program starts in a checkout: the examples among other folders and files.
        fs::copy(fs::path(BPROM_SOURCE_DIR) / "examples", work / "examples");
        for (const char* folder : {"bench", "build", "doc", "src", "tests"}) fs::create_directory(work / folder);
        write_host_file((work / "README.md").string(), {'#'});
    }

    // The row of the load screen's list that shows name, from the top; -1 when none does.
    static int list_row_of(const std::string& name) {
        for (int r = 0; r < 18; ++r)
            if (screen_text(9, 4 + r, static_cast<int>(name.size()) + 1) == name + " ") return r;
        return -1;
    }

    // Down from the selection at the top to the entry named, then Enter.
    void choose(const std::string& name) {
        const int r = list_row_of(name);
        ASSERT_GE(r, 0) << name << " is not listed";
        for (int i = 0; i < r; ++i) console.keys({key::EXTENDED, key::DOWN});
        console.keys({key::ENTER});
    }
};

std::vector<uint8_t> example_words(const std::string& name) {
    std::vector<uint8_t> bytes;
    std::ifstream f(fs::path(BPROM_SOURCE_DIR) / "examples" / name, std::ios::binary);
    for (char c; f.get(c);) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

}  // namespace

TEST_F(WalkthroughTest, LoadProgramAndVerifyAnExampleEndsInOk) {
    console.keys({'2'});
    console.then([&] {
        console.keys({key::TAB});
        choose("EXAMPLES");
    });
    console.then([&] { choose("PATTERN.HEX"); });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 15, 37), "<B>in,<I>ntel HEX,<M>otorola S HEX : ");
        console.keys({'I', key::ENTER});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 18, 24), "Ok !   END ADDR. : 001FF");
        console.keys({key::ENTER});
    });
    console.then([&] {
        EXPECT_EQ(screen_text(1, 25, 18), "Select function ? ");
        console.text("PY");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(42, 15, 5), " OK !");
        console.keys({key::ENTER});
        console.text("VY");
    });
    console.then([&] {
        EXPECT_EQ(screen_text(46, 12, 23), "   VERIFY with buffer :");
        EXPECT_EQ(screen_text(42, 15, 5), " OK !") << screen_row(15);
    });
    EXPECT_EQ(run_until_script_ends([] { main_program(); }), -1);
    const std::vector<uint8_t> pattern = example_words("pattern.bin");
    ASSERT_EQ(pattern.size(), 512u);
    std::vector<uint8_t> chip = read_host_file(chip_file.string());
    for (uint8_t& b : chip) b &= 0x0F;
    EXPECT_EQ(chip, pattern);
}
