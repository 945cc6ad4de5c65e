// Running a menu command line on DOS: the command interpreter that COMSPEC
// names is started by EXEC with "/C" and the line, and the menu waits for it.
#include "dos.h"
#include "platform.h"

namespace {

// The environment block's segment is the word at offset 2Ch of the PSP,
// which starts the program's own segment.
constexpr std::uint16_t psp_environment = 0x2C;
// The two FCBs DOS filled in from the program's own (empty) command tail.
constexpr std::uint16_t psp_fcb1 = 0x5C;
constexpr std::uint16_t psp_fcb2 = 0x6C;

// DOS keeps an environment under 32 KB; a block without its closing empty
// string must not send the scan round the segment.
constexpr std::uint16_t environment_limit = 0x8000;

constexpr char comspec_name[] = "COMSPEC=";
constexpr std::uint16_t comspec_name_size = sizeof comspec_name - 1;

// Room for a full DOS path and its NUL.
constexpr std::size_t program_capacity = 128;

// The command tail as DOS lays it out at PSP:80h: a count, the text, a CR
// that the count leaves out. 127 bytes are all there is room for.
struct CommandTail {
    std::uint8_t size;
    char text[127];
};

constexpr char interpreter_switch[] = " /C ";
constexpr std::size_t switch_size = sizeof interpreter_switch - 1;

std::uint16_t environment_segment() {
    const std::uint16_t psp = dos::own_segment();
    return static_cast<std::uint16_t>(dos::far_byte(psp, psp_environment) |
                                      dos::far_byte(psp, psp_environment + 1) << 8);
}

bool name_matches(std::uint16_t env, std::uint16_t at) {
    for (std::uint16_t i = 0; i < comspec_name_size; ++i)
        if (dos::far_byte(env, static_cast<std::uint16_t>(at + i)) != comspec_name[i]) return false;
    return true;
}

// Copies the value of COMSPEC into `out`; false when the variable is unset,
// empty or longer than a path can be.
bool find_interpreter(char* out) {
    const std::uint16_t env = environment_segment();
    if (env == 0) return false;
    std::uint16_t at = 0;
    while (at < environment_limit && dos::far_byte(env, at) != 0) {
        if (name_matches(env, at)) {
            at += comspec_name_size;
            std::size_t n = 0;
            for (char c; (c = static_cast<char>(dos::far_byte(env, at))) != 0; ++at) {
                if (n + 1 == program_capacity) return false;
                out[n++] = c;
            }
            out[n] = '\0';
            return n > 0;
        }
        while (at < environment_limit && dos::far_byte(env, at) != 0) ++at;
        ++at;  // past the string's NUL
    }
    return false;
}

// " /C " + the line + CR; false when it would not fit.
bool make_tail(const char* command_line, CommandTail& tail) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < switch_size; ++i) tail.text[n++] = interpreter_switch[i];
    for (const char* c = command_line; *c != '\0'; ++c) {
        if (n + 1 >= sizeof tail.text) return false;
        tail.text[n++] = *c;
    }
    tail.size = static_cast<std::uint8_t>(n);
    tail.text[n] = '\r';
    return true;
}

// DOS 2 comes back from EXEC with every register lost, SS:SP included, so
// the stack pointer is kept where CS can still reach it.
std::uint32_t saved_esp;

}  // namespace

bool dos::exec(const char* path, const ExecBlock& block) {
    bool failed;
    asm volatile(
        "pushal\n\t"
        "movl %%esp, %%cs:%[saved]\n\t"
        "int $0x21\n\t"
        "movw %%cs, %%bp\n\t"
        "movw %%bp, %%ss\n\t"  // no interrupt comes between this and the next
        "movl %%cs:%[saved], %%esp\n\t"
        "movw %%bp, %%ds\n\t"
        "movw %%bp, %%es\n\t"
        "popal\n\t"
        "cld"
        : "=@ccc"(failed), [saved] "+m"(saved_esp)
        : "a"(std::uint16_t{0x4B00}), "d"(path), "b"(&block)
        : "memory");
    return !failed;
}

namespace platform {

void run_command(const char* command_line) {
    char program[program_capacity];
    CommandTail tail;
    if (!find_interpreter(program) || !make_tail(command_line, tail)) return;

    const std::uint16_t segment = dos::own_segment();
    const dos::ExecBlock block = {
        0,
        static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&tail)), segment,
        psp_fcb1, segment,
        psp_fcb2, segment,
    };
    dos::exec(program, block);
}

}  // namespace platform
