#include "platform/console/key_decoder.h"

#include <cctype>

#include "platform/console/cp437.h"
#include "platform/console/keys.h"

namespace {

KeyDecode plain(size_t consumed, int code) {
    KeyDecode k;
    k.consumed = consumed;
    k.codes[0] = code;
    k.count = 1;
    return k;
}

KeyDecode extended(size_t consumed, int scan) {
    KeyDecode k;
    k.consumed = consumed;
    k.codes[0] = key::EXTENDED;
    k.codes[1] = scan;
    k.count = 2;
    return k;
}

KeyDecode swallowed(size_t consumed) {
    KeyDecode k;
    k.consumed = consumed;
    return k;
}

KeyDecode need_more() { return KeyDecode{}; }

// Keys with a number and '~' (vt220, xterm, linux console, rxvt's '$' '^' '@' variants).
int tilde_key(int n) {
    switch (n) {
    case 1: case 7: return key::HOME;
    case 2: return key::INS;
    case 3: return key::DEL;
    case 4: case 8: return key::END;
    case 5: return key::PGUP;
    case 6: return key::PGDN;
    case 11: case 12: case 13: case 14: case 15: return key::F1 + (n - 11);   // F1-F5
    case 17: case 18: case 19: case 20: case 21: return key::F1 + 5 + (n - 17);   // F6-F10
    case 23: return key::F11;
    case 24: return key::F12;
    default: return -1;
    }
}

// Final letters shared by CSI and SS3 forms.
int letter_key(int final) {
    switch (final) {
    case 'A': return key::UP;
    case 'B': return key::DOWN;
    case 'C': return key::RIGHT;
    case 'D': return key::LEFT;
    case 'H': return key::HOME;
    case 'F': return key::END;
    case 'P': case 'Q': case 'R': case 'S': return key::F1 + (final - 'P');
    default: return -1;
    }
}

// ESC [ ...: parameters and intermediates, then a final byte 0x40-0x7E.
KeyDecode decode_csi(std::string_view b, bool timed_out) {
    // ESC [ [ A..E: the linux console's F1-F5.
    if (b.size() >= 3 && b[2] == '[') {
        if (b.size() < 4) return timed_out ? swallowed(b.size()) : need_more();
        unsigned char f = static_cast<unsigned char>(b[3]);
        if (f >= 'A' && f <= 'E') return extended(4, key::F1 + (f - 'A'));
        if (f >= 0x40 && f <= 0x7E) return swallowed(4);
        return swallowed(3);
    }
    int first_param = -1;
    bool in_first = true;
    for (size_t i = 2; i < b.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (c >= '0' && c <= '9') {
            if (in_first) first_param = (first_param < 0 ? 0 : first_param * 10) + (c - '0');
            if (first_param > 9999) first_param = 9999;
            continue;
        }
        if (c == ';' || c == ':') {
            in_first = false;
            continue;
        }
        if (c >= 0x3C && c <= 0x3F) {   // private markers < = > ?: nothing we know
            in_first = false;
            first_param = -2;
            continue;
        }
        if (c == '~' || c == '$' || c == '^' || c == '@') {
            int scan = first_param >= 0 ? tilde_key(first_param) : -1;
            return scan < 0 ? swallowed(i + 1) : extended(i + 1, scan);
        }
        if (c >= 0x20 && c <= 0x2F) {   // intermediates
            in_first = false;
            first_param = -2;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            if (first_param == -2) return swallowed(i + 1);
            if (c == 'Z') return extended(i + 1, key::SHIFT_TAB);
            int scan = letter_key(c);
            return scan < 0 ? swallowed(i + 1) : extended(i + 1, scan);
        }
        // A byte that cannot be part of a sequence ends it: drop what came before it, so
        // the byte itself is read as a key of its own.
        return swallowed(i);
    }
    return timed_out ? swallowed(b.size()) : need_more();
}

// ESC O ...: one final byte, perhaps after a modifier digit (old xterm: ESC O 5 A).
KeyDecode decode_ss3(std::string_view b, bool timed_out) {
    for (size_t i = 2; i < b.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if ((c >= '0' && c <= '9') || c == ';') continue;
        if (c >= 0x40 && c <= 0x7E) {
            if (c == 'M') return plain(i + 1, key::ENTER);   // keypad Enter
            if (c >= 'j' && c <= 'y') return plain(i + 1, "*+,-./0123456789"[c - 'j']);   // keypad
            int scan = letter_key(c);
            return scan < 0 ? swallowed(i + 1) : extended(i + 1, scan);
        }
        if (i == 2) return extended(2, key::alt('O'));   // Alt-O, then this byte
        return swallowed(i);
    }
    if (b.size() == 2) return timed_out ? extended(2, key::alt('O')) : need_more();
    return timed_out ? swallowed(b.size()) : need_more();
}

KeyDecode decode_escape(std::string_view b, bool timed_out) {
    if (b.size() == 1) return timed_out ? plain(1, key::ESC) : need_more();
    unsigned char c = static_cast<unsigned char>(b[1]);
    if (c == '[') return decode_csi(b, timed_out);
    if (c == 'O') return decode_ss3(b, timed_out);
    if (std::isalpha(c)) return extended(2, key::alt(static_cast<char>(std::toupper(c))));
    if (std::isdigit(c)) return extended(2, key::ALT_DIGIT[c - '0']);
    if (c == '-') return extended(2, key::ALT_MINUS);
    if (c == '=') return extended(2, key::ALT_EQUALS);
    if (c > 0x20 && c < 0x7F) return swallowed(2);   // Alt with a key the PC gives no code
    // Another ESC, a control byte or a non-ASCII byte: the ESC was a key of its own.
    return plain(1, key::ESC);
}

KeyDecode decode_utf8(std::string_view b, bool timed_out) {
    unsigned char lead = static_cast<unsigned char>(b[0]);
    size_t need;
    char32_t ch;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        ch = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        ch = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        ch = lead & 0x07;
    } else {
        return swallowed(1);   // a stray continuation byte or an invalid lead
    }
    for (size_t i = 1; i < need; ++i) {
        if (i >= b.size()) return timed_out ? swallowed(b.size()) : need_more();
        unsigned char c = static_cast<unsigned char>(b[i]);
        if ((c & 0xC0) != 0x80) return swallowed(i);   // broken: drop it, read c afresh
        ch = (ch << 6) | (c & 0x3F);
    }
    if ((need == 3 && ch < 0x800) || (need == 4 && ch < 0x10000)) return swallowed(need);   // overlong
    int code = unicode_to_cp437(ch);
    // Only characters the PC shows above 0x7F or as the control glyphs; a code of 0 would
    // read as the start of an extended key.
    if (code <= 0) return swallowed(need);
    return plain(need, code);
}

}  // namespace

KeyDecode decode_key(std::string_view b, bool timed_out) {
    if (b.empty()) return need_more();
    unsigned char c = static_cast<unsigned char>(b[0]);
    if (c == key::ESC) return decode_escape(b, timed_out);
    if (c == '\r' || c == '\n') return plain(1, key::ENTER);
    if (c == 0x7F || c == 0x08) return plain(1, key::BACKSPACE);
    if (c == 0x00) return extended(1, key::CTRL_AT);
    if (c < 0x80) return plain(1, c);
    return decode_utf8(b, timed_out);
}

std::vector<int> decode_keys(std::string_view bytes) {
    std::vector<int> codes;
    while (!bytes.empty()) {
        KeyDecode k = decode_key(bytes, false);
        if (k.consumed == 0) k = decode_key(bytes, true);
        for (int i = 0; i < k.count; ++i) codes.push_back(k.codes[i]);
        bytes.remove_prefix(k.consumed);
    }
    return codes;
}

TimedDecode decode_timed_key(std::string_view bytes, std::span<const uint64_t> arrived_ms, uint64_t now_ms,
                             uint64_t esc_delay_ms) {
    TimedDecode d;
    if (bytes.empty()) return d;
    size_t run = 1;
    while (run < bytes.size() && run < arrived_ms.size() && arrived_ms[run] - arrived_ms[run - 1] < esc_delay_ms)
        ++run;
    const uint64_t last = run <= arrived_ms.size() ? arrived_ms[run - 1] : now_ms;
    const uint64_t waited = now_ms > last ? now_ms - last : 0;
    const bool complete = run < bytes.size() || waited >= esc_delay_ms;
    d.key = decode_key(bytes.substr(0, run), complete);
    if (d.key.consumed == 0) d.wait_ms = esc_delay_ms - waited;
    return d;
}
