// The DOS services this layer uses, as int 21h calls. Only thin wrappers
// live here: one call each, registers in, registers out, nothing decided.
//
// Code from gcc -m16 runs in one 64 KB segment with CS = DS = ES = SS, so a
// near pointer's low 16 bits are its offset there and DS:DX or ES:BX reach
// it. Memory outside that segment (the environment block) is read through
// FS, which compiled code never touches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

inline constexpr std::uint16_t standard_input = 0;
inline constexpr std::uint16_t standard_output = 1;

// Bit 7 of the IOCTL device information: the handle is a character device
// (the console, AUX, NUL...) rather than a file.
inline constexpr std::uint16_t is_device = 0x80;

// AH=3Fh: reads up to `size` bytes; returns how many, 0 at the end of a file
// and on failure.
inline std::uint16_t read(std::uint16_t handle, char* buffer, std::uint16_t size) {
    std::uint16_t ax = 0x3F00;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(handle), "c"(size), "d"(buffer)
                 : "memory");
    return failed ? 0 : ax;
}

// AH=40h: writes `size` bytes; the count written is not examined.
inline void write(std::uint16_t handle, const char* bytes, std::uint16_t size) {
    std::uint16_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"(handle), "c"(size), "d"(bytes) : "memory", "cc");
}

// AX=4400h: the device information word of a handle, 0 when DOS refuses.
inline std::uint16_t device_information(std::uint16_t handle) {
    std::uint16_t ax = 0x4400;
    std::uint16_t dx = 0;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=d"(dx), "=@ccc"(failed) : "b"(handle) : "cc");
    return failed ? 0 : dx;
}

// The segment the program runs in, which is also its PSP's.
inline std::uint16_t own_segment() {
    std::uint16_t ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return ds;
}

// One byte of any segment.
inline std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset) {
    std::uint8_t b;
    // A 32-bit address register in real mode must stay below 64 KB, hence
    // the zero-extended offset.
    const std::uint32_t address = offset;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(b) : "r"(segment), "r"(address));
    return b;
}

// The parameter block of EXEC (AX=4B00h): the environment for the child
// (segment 0 gives it a copy of ours), the command tail and the two FCBs
// DOS copies into the child's PSP, each as offset and segment.
struct [[gnu::packed]] ExecBlock {
    std::uint16_t environment;
    std::uint16_t tail_offset, tail_segment;
    std::uint16_t fcb1_offset, fcb1_segment;
    std::uint16_t fcb2_offset, fcb2_segment;
};

// AX=4B00h: loads and runs the program at `path` (ASCIIZ) and returns when
// it has ended; false when DOS could not start it.
bool exec(const char* path, const ExecBlock& block);

}  // namespace dos
