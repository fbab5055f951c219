/*
 * Turns the record of one run into a line of JSON. cli_log_line adds its fields in a fixed order
 * to one JsonObject, and the helpers hand it nested arrays and objects as finished JSON text. The
 * FuseLists in the record are filled beforehand, bit by bit, and pair a full count with a bounded
 * list of names, so many bad fuses cannot stretch the line without limit.
 */
#include "cli/cli_log.h"

#include <chrono>

#include "cli/cli_text.h"
#include "platform/process/digest.h"

namespace {

std::string json_numbers(const std::vector<double>& values) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + json_number(values[i]);
    return s + "]";
}

// The CRC goes in as a string of eight hex digits, so leading zeros stay: 0xBEEF becomes
// "0000BEEF".
void add_digests(JsonObject& o, const char* crc_name, const char* sha_name, const std::vector<uint8_t>& image) {
    o.add(crc_name, json_string(strprintf("%08X", static_cast<unsigned>(digest_crc32(image)))));
    o.add(sha_name, json_string(digest_sha1_hex(image)));
}

// {"count":N,"first":["03A.2",...]}
std::string json_fuses(const FuseList& list) {
    JsonObject o;
    o.add("count", std::to_string(list.count));
    o.add("first", json_strings(list.first));
    return o.done();
}

}  // namespace

void FuseList::add(uint32_t word, unsigned bit) {
    // Counted before the size test: after 20 calls count is 20 while first holds 16 names.
    ++count;
    if (first.size() < LOG_FUSES_LISTED) first.push_back(strprintf("%03X.%u", static_cast<unsigned>(word), bit));
}

void FuseList::add_bits(uint32_t word, uint8_t bits) {
    // For word 03A, bits 0x05 adds "03A.0" and then "03A.2".
    for (unsigned k = 0; k < 8; ++k)
        if (bits & (1u << k)) add(word, k);
}

std::string iso_time_utc(int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    // floor rounds towards the earlier day, so the time of day is not negative even before 1970:
    // -1 ms gives 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{t - day};
    return strprintf("%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                     static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
}

std::string cli_log_line(const CliLogRecord& r) {
    const CliRunOutcome& run = r.outcome;
    JsonObject o;
    o.add("time", json_string(iso_time_utc(r.started_ms)));
    // An optional is tested for presence, so a serial that is set but empty is still written;
    // station and device are dropped when empty.
    if (r.serial) o.add("serial", json_string(*r.serial));
    if (!r.station.empty()) o.add("station", json_string(r.station));
    if (!r.device.empty()) o.add("device", json_string(r.device));
    o.add("command", json_string(r.command));
    if (r.file) o.add("file", json_string(*r.file));
    if (r.file_image) add_digests(o, "file_crc32", "file_sha1", *r.file_image);
    if (run.chip_image) add_digests(o, "chip_crc32", "chip_sha1", *run.chip_image);
    o.add("exit", std::to_string(r.exit_code));
    // Taken from the record itself, not from the outcome's optional result, so the caller must
    // settle r.result first.
    o.add("result", json_string(run_result_word(r.result)));
    if (!run.diagnoses.empty()) o.add("diagnoses", json_strings(run.diagnoses));
    if (!run.failed.empty()) o.add("failed", json_fuses(run.failed));
    if (!run.marginal.empty()) o.add("marginal", json_fuses(run.marginal));
    if (run.stressed) o.add("stressed", "true");
    // Presence decides here too: a count of 0 that was set is logged as 0.
    if (run.fuses_blown) o.add("fuses_blown", std::to_string(*run.fuses_blown));
    if (run.pulsed_unverified) o.add("pulsed_unverified", std::to_string(*run.pulsed_unverified));
    if (run.pulses) o.add("pulses", std::to_string(*run.pulses));
    if (run.longest_pulse_ms) o.add("longest_pulse_ms", json_number(*run.longest_pulse_ms));
    if (run.margins) o.add("margins", json_numbers(*run.margins));
    if (run.unstable_words) o.add("unstable_words", std::to_string(*run.unstable_words));
    o.add("seconds", json_number(r.seconds));
    return o.done() + "\n";
}
