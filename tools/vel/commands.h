// The vel commands, each handed the arguments after its name.
#pragma once

#include <ostream>

namespace vel {

int command_new(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int command_info(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int command_export(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int command_import(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
int command_palette(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace vel
