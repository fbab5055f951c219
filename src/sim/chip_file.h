// The simulated PROM's own storage: one byte per address of its chip model (512 for the
// MH74S571); bits 0-3 the word, bits 4-7 fuses that will not blow (bit 4 + k guards bit k).
// A change goes to the file at once (put), or at the next write_held (a blown fuse, hold).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip_models.h"

class ChipFile {
public:
    // The chip file of a chip of the model (by default the MH74S571).
    explicit ChipFile(const SimChipModel& model = *sim_chip_model(SIM_DEFAULT_TYPE));
    ChipFile(const ChipFile&) = delete;
    ChipFile& operator=(const ChipFile&) = delete;
    ~ChipFile();

    // Opens the file, creating it blank when nothing has its name, and its folder with every
    // missing one above it when make_folder says so (the program's own data folder; a folder
    // that someone named is never made). Anything but a regular file or a link to one is
    // refused without being opened. On failure returns false with one plain line in error
    // that says what the file is, or which folder is missing or could not be made and why; a
    // file of another size than the model's words is refused naming both.
    bool open(const std::string& path, std::string& error, bool make_folder = false);
    uint8_t get(int address) const { return bytes[static_cast<size_t>(address & (words() - 1))]; }
    int words() const { return model_->words; }
    // Stores the byte and writes it through; false when the file write failed.
    bool put(int address, uint8_t byte);
    // Stores the byte now and leaves its write for write_held (a blown fuse, written while the
    // PC's timer counts the wait that follows it).
    void hold(int address, uint8_t byte);
    bool holds_writes() const { return !held.empty(); }
    // Writes every byte that hold kept back; false when a write failed (each is tried).
    bool write_held();
    // Reads the open file again, for a chip that another process may have programmed since
    // (the same file, even when something else has taken its name meanwhile). False with one
    // line in error, the bytes as they were.
    bool reload(std::string& error);
    // The open file's device and inode: what names it whatever path leads to it.
    bool identity(uint64_t& device, uint64_t& inode) const;
    const std::string& path() const { return path_; }

private:
    const SimChipModel* model_;
    int fd = -1;
    std::string path_;
    std::vector<uint8_t> bytes;
    std::vector<int> held;   // addresses whose byte the file does not have yet
};
