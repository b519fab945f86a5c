#include "host/core/screen/notice.h"

namespace host {
namespace {

void put_line(pc98::Machine& machine, const std::string& line) {
    for (const char ch : line) {
        const auto c = static_cast<uint8_t>(ch);
        machine.console.put(c >= 0x20 && c < 0x7F ? c : static_cast<uint8_t>('?'));
    }
    machine.console.put('\r');
    machine.console.put('\n');
}

} // namespace

void write_notice(pc98::Machine& machine, const std::string& text, const char* then) {
    put_line(machine, "maskpaint: " + text);
    put_line(machine, std::string("Press any key to ") + then + ".");
}

void write_question(pc98::Machine& machine, const std::string& text, const std::string& keys) {
    put_line(machine, "maskpaint: " + text);
    put_line(machine, keys);
}

void clear_notice(pc98::Machine& machine) {
    machine.text.reset();
    machine.console.reset();
}

} // namespace host
