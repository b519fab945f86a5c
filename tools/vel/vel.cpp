#include "tools/vel/vel.h"

#include <string>

#include "tools/vel/commands.h"
#include "tools/vel/shared.h"
#include "tools/vel/timelapse.h"

namespace vel {

namespace {

const char* const kUsage = R"(usage: vel COMMAND [ARGUMENTS]

Makes, inspects and converts maskpaint pictures (IMAGE.VEL files) with the
editor's own file code.

  vel new [FILE] [--force]
        a fresh picture as the editor starts one (default FILE: IMAGE.VEL)
  vel info FILE
        checks a picture and shows its palette, its colours and its mask
  vel export FILE OUT.png|OUT.gif|OUT.bmp [--show VIEW] [--scale N]
        writes the picture, or one view of it, as PNG, GIF or a 16-colour BMP
  vel import IN OUT [--layer 0|1] [--force] [sizing, colour and dither options]
  vel import IN --into PICTURE.VEL [--layer 0|1] [--mask alpha|layer0|keep] ...
        makes a picture, or one layer of one, from any PNG, BMP, JPEG, GIF or
        WebP, sized to 640 x 400 and reduced to 16 colours of the 4,096
  vel palette FILE [--export OUT.gpl|OUT.pal|OUT.hex] [--set PALETTE]
        prints a picture's 16 colours, writes them as a palette file, or
        replaces them from one
  vel timelapse --dir START_DIR --script RECORDING -o OUT.gif [OPTIONS]
        replays a recorded session and writes it as an animated GIF

  vel COMMAND --help   tells more about one command

Exit status:
  0   done
  1   a file is missing, unreadable or not what it should be, or the output
      cannot be written (or is there already, without --force)
  2   the command line is wrong
  69  a window, a runner or another vel command holds the directory the output
      goes into
A command that fails writes nothing. Every error is one line on standard error:
"vel: NAME: problem".
)";

const struct Command {
    const char* name;
    int (*run)(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
} kCommands[] = {{"new", command_new},         {"info", command_info},
                 {"export", command_export},   {"import", command_import},
                 {"palette", command_palette}, {"timelapse", command_timelapse}};

} // namespace

int vel_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    if (argc < 2) {
        return usage_error(err, "vel", "no command given");
    }
    const std::string command = argv[1];
    const int rest = argc - 2;
    const char* const* args = argv + 2;
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    for (const Command& c : kCommands) {
        if (command == c.name) {
            return c.run(rest, args, out, err);
        }
    }
    if (!command.empty() && command[0] == '-') {
        return usage_error(err, "vel", "unknown option '" + command + "'");
    }
    return usage_error(err, "vel", "unknown command '" + command + "'");
}

} // namespace vel
