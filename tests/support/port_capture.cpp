/*
 * Keeps port events in memory and turns them into text only when a view is asked for. port_event
 * stores them in order of arrival; line_of rebuilds a PortEvent and hands it to the log's own
 * formatter, so the text matches the log. The register views replay the stored events, remembering
 * the last value written to the base port as the register that the data port at base + 2 then
 * refers to.
 */
#include "support/port_capture.h"

#include <cstdio>

void PortCapture::port_event(const PortEvent& e) {
    // Checked first, so a dropped sim event leaves no note behind either and the note indexes stay
    // in step.
    if (events.size() >= limit) {
        overflowed = true;
        return;
    }
    int note = -1;
    if (e.kind == PortEventKind::sim) {
        note = static_cast<int>(notes.size());
        // The text is copied into a string, since the pointer may not outlive the call; null
        // becomes an empty note.
        notes.emplace_back(e.text ? e.text : "");
    }
    events.push_back({e.time_us, e.kind, e.port, e.value, note});
}

// The limit is kept.
void PortCapture::clear() {
    events.clear();
    notes.clear();
    overflowed = false;
}

std::string PortCapture::line_of(const Event& e, bool with_time) const {
    const PortEvent pe{with_time ? e.time_us : 0, e.kind, e.port, e.value,
                       e.note >= 0 ? notes[static_cast<size_t>(e.note)].c_str() : nullptr};
    char buf[256];
    const size_t n = port_event_format(pe, buf, sizeof buf);
    std::string s(buf, n);
    // Drops the time and the space after it, leaving for example "out 2E0 E3".
    if (!with_time) s.erase(0, s.find(' ') + 1);
    return s;
}

std::vector<std::string> PortCapture::lines() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(line_of(e, true));
    return out;
}

std::vector<std::string> PortCapture::accesses() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(line_of(e, false));
    return out;
}

std::vector<std::string> PortCapture::registers(uint16_t base) const {
    std::vector<std::string> out;
    // Nothing selected yet; a data access this early is shown with register FF.
    int selected = -1;
    char buf[32];
    for (const Event& e : events) {
        if (e.kind == PortEventKind::out && e.port == base) {
            selected = e.value;
        } else if (e.port == base + 2 && (e.kind == PortEventKind::out || e.kind == PortEventKind::in)) {
            std::snprintf(buf, sizeof buf, "%c %02X %02X", e.kind == PortEventKind::out ? 'w' : 'r',
                          selected & 0xFF, e.value);
            out.push_back(buf);
        }
    }
    return out;
}

std::vector<uint8_t> PortCapture::writes_to(uint8_t reg, uint16_t base) const {
    std::vector<uint8_t> out;
    // -1 equals no uint8_t, so data written before the first select is left out.
    int selected = -1;
    for (const Event& e : events) {
        if (e.kind != PortEventKind::out) continue;
        if (e.port == base)
            selected = e.value;
        else if (e.port == base + 2 && selected == reg)
            out.push_back(e.value);
    }
    return out;
}

std::vector<std::string> PortCapture::timer_accesses() const {
    std::vector<std::string> out;
    for (const Event& e : events) {
        const bool timer_port = (e.kind == PortEventKind::out || e.kind == PortEventKind::in) &&
                                (e.port == 0x42 || e.port == 0x43 || e.port == 0x61);
        if (timer_port || e.kind == PortEventKind::irq_off || e.kind == PortEventKind::irq_restore)
            out.push_back(line_of(e, false));
    }
    return out;
}

std::vector<std::string> PortCapture::sim_notes() const { return notes; }
