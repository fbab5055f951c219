// Reading a key with its extended code.
#include "support/fixture.h"
#include "ui/keyboard.h"

class ReadKeyTest : public BpromTest {};

TEST_F(ReadKeyTest, ExtendedKeyComesWithItsScanCodePlainKeyWithNone) {
    // A scan code that equals a plain key (Enter, Esc, a letter) is still the scan code.
    console.keys({key::EXTENDED, key::F1, 'a', key::EXTENDED, key::CR, key::ESC, key::EXTENDED, 'Q', key::CR});
    const std::pair<int, int> want[] = {{key::EXTENDED, key::F1}, {'a', 0},          {key::EXTENDED, key::CR},
                                        {key::ESC, 0},            {key::EXTENDED, 'Q'}, {key::CR, 0}};
    for (const auto& [code, scan] : want) {
        const Key k = read_key();
        EXPECT_EQ(k.code, code);
        EXPECT_EQ(k.scan, scan);
        EXPECT_EQ(k.extended(), code == key::EXTENDED);
    }
    EXPECT_EQ(console.keys_left(), 0u);
}

TEST_F(ReadKeyTest, ScriptThatEndsInsideAnExtendedKeyStillEndsTheRun) {
    console.keys({'x', key::EXTENDED});
    EXPECT_EQ(read_key().code, 'x');
    EXPECT_THROW(read_key(), ScriptEnded);
    EXPECT_THROW(read_key(), ScriptEnded);   // and on an empty script
}
