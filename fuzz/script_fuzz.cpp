// The runner's script parser: any bytes. A script is either refused with a line number inside
// it and a one-line printable reason, or parsed into commands whose numbers are all within the
// limits the runner relies on (screen coordinates, pass counts, text positions).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/core/session/script.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "script_fuzz: %s\n", what);
    std::abort();
}

bool on_screen(int x, int y) {
    return x >= 0 && x < host::kScreenWidth && y >= 0 && y < host::kScreenHeight;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<host::ScriptCommand> commands;
    host::ScriptError error;
    int lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    if (!host::parse_script(text, commands, error)) {
        if (error.line < 1 || error.line > lines) {
            fault("an error line outside the script");
        }
        if (error.message.empty()) {
            fault("an error without a reason");
        }
        for (char c : error.message) {
            if (c < 0x20 || c > 0x7E) {
                fault("an error message that is not printable ASCII");
            }
        }
        return 0;
    }
    int previous = 0;
    for (const host::ScriptCommand& c : commands) {
        if (c.line < 1 || c.line > lines || c.line < previous) {
            fault("a command with a line number out of order");
        }
        previous = c.line;
        switch (c.op) {
        case host::ScriptOp::key:
            if (c.keys.size() != 1) {
                fault("a key command without exactly one key word");
            }
            break;
        case host::ScriptOp::move:
        case host::ScriptOp::click:
            if (!on_screen(c.x0, c.y0)) {
                fault("a mouse position off the screen");
            }
            break;
        case host::ScriptOp::drag:
            if (!on_screen(c.x0, c.y0) || !on_screen(c.x1, c.y1)) {
                fault("a drag off the screen");
            }
            break;
        case host::ScriptOp::run:
            if (c.count > host::kMaxRunPasses) {
                fault("a run longer than the limit");
            }
            break;
        case host::ScriptOp::expect_text:
            if (c.row < 0 || c.row > 24 || c.column < 0 ||
                c.column + static_cast<int>(c.path.size()) > 80) {
                fault("an expected text position off the text screen");
            }
            break;
        case host::ScriptOp::text:
        case host::ScriptOp::vram:
        case host::ScriptOp::shot:
            if (c.path.empty()) {
                fault("an output command without a file");
            }
            break;
        default:
            break;
        }
    }
    return 0;
}
