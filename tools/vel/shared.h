// What every vel command shares: reading its command line, its one-line errors, and reading and
// writing picture files with the editor's own code, a file written whole or not at all.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "picture/document.h"
#include "picture/model.h"

namespace vel {

// "vel: NAME: problem" for a file that is missing, unreadable or not what it should be.
int file_error(std::ostream& err, const std::string& name, const std::string& problem);

// "vel: COMMAND: problem (see 'vel COMMAND --help')" for a wrong command line.
int usage_error(std::ostream& err, const std::string& command, const std::string& problem);

// Command lines: positional arguments and options, an option's value either the next
// argument or after '='. "--" ends the options.
struct OptionSpec {
    const char* name;
    int values; // how many arguments follow it
};

struct Parsed {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::vector<std::string>>> options;
    bool help = false;
};

// Reads a command's arguments. False when the command is to end at once with status: a wrong
// argument (said on err), or --help (the command's help written to out, status 0).
bool parse(const std::string& command, int argc, const char* const* argv,
           const std::vector<OptionSpec>& specs, const char* help, Parsed& parsed,
           std::ostream& out, std::ostream& err, int& status);

// A whole number from..to, digits only.
bool parse_number(const std::string& text, int from, int to, int& value);

// Writes a file the whole or not at all, unless a run of the editor holds its directory. Every
// command that writes a file writes it here and nowhere else, so none can bypass the lock.
int write_output(std::ostream& err, const std::string& path, const std::vector<uint8_t>& bytes);

// The model's picture, saved by the editor's own writer, written by write_output.
int write_picture(std::ostream& err, const std::string& path, picture::Model& model);

// A picture the command would replace is left alone unless --force is given.
int refuse_existing(std::ostream& err, const std::string& path, bool force);

int start_model(std::ostream& err, picture::Model& model);

// A picture file read and loaded by the editor's own reader into a started model; file gets its
// bytes.
int read_and_load(std::ostream& err, const std::string& path, picture::Model& model,
                  std::vector<uint8_t>& file);

// A picture file's document, through the editor's own reader.
int load_document(std::ostream& err, const std::string& path, picture::Model& model,
                  picture::Document& document);

// A palette file's colours (palette_file.h); far larger than any palette file is refused.
bool read_palette_file(const std::string& path, std::vector<picture::Rgb>& colours,
                       std::string& problem);

} // namespace vel
