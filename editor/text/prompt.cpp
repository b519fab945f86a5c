// The yes/no prompt. It spins on the keyboard BIOS without pausing: the program has nothing
// else to do until the user answers, and the machine's key-wait idle point is where the host
// gets control back.
#include "editor/text/prompt.h"

#include "editor/frame/records.h"
#include "editor/input/input.h"
#include "editor/text/text.h"

namespace editor {

namespace {

constexpr uint16_t kYesNoDialog = 0;

struct PromptResult {
    uint16_t answer; // 1 yes, 0 no
};

PromptResult prompt_result{};

} // namespace

const ProgramRecord kPromptResultRecord{"prompt_result", &prompt_result, sizeof prompt_result};

void reset_prompt_state() {
    prompt_result = PromptResult{};
}

uint16_t last_prompt_answer() {
    return prompt_result.answer;
}

uint16_t ask_yes_no(uint16_t dialog_type, const char* text) {
    if (dialog_type != kYesNoDialog) {
        put_string(0, 0, "Unknown dialog type");
        return prompt_result.answer;
    }
    clear_status_line();
    console_write(text);
    console_write(" (y/n)");
    for (;;) {
        uint16_t key_word = 0;
        if (!read_key_nowait(key_word)) {
            continue;
        }
        const auto character = static_cast<uint8_t>(key_word & 0xFF);
        if (character == 'Y' || character == 'y') {
            prompt_result.answer = 1;
            break;
        }
        if (character == 'N' || character == 'n') {
            prompt_result.answer = 0;
            break;
        }
    }
    clear_status_line();
    discard_pending_input();
    return prompt_result.answer;
}

} // namespace editor
