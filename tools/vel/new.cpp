/*
 * Writes the picture of a model that has been started but has loaded nothing, so the file holds
 * the state Model::start leaves. The test for an existing file comes before the model is started,
 * so a refused path ends the command early.
 */
#include <string>

#include "tools/vel/commands.h"
#include "tools/vel/shared.h"
#include "tools/vel/vel.h"

namespace vel {

using picture::Model;

namespace {

const char* const kNewHelp = R"(usage: vel new [FILE] [--force]

Writes a fresh picture as the editor starts one: both layers colour 15 everywhere,
the mask clear (the picture shows layer 1), and the default palette. FILE is
IMAGE.VEL in the current directory unless given. An existing FILE is left alone
(exit status 1) unless --force is given.
)";

} // namespace

int command_new(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Parsed p;
    int status = kExitOk;
    if (!parse("new", argc, argv, {{"--force", 0}}, kNewHelp, p, out, err, status)) {
        return status;
    }
    if (p.positional.size() > 1) {
        return usage_error(err, "new", "too many arguments");
    }
    // parse turns down unknown options and --force is the sole one in the list, so a non-empty
    // list means force.
    const bool force = !p.options.empty();
    const std::string path = p.positional.empty() ? "IMAGE.VEL" : p.positional[0];
    if ((status = refuse_existing(err, path, force)) != kExitOk) {
        return status;
    }
    Model model;
    if ((status = start_model(err, model)) != kExitOk) {
        return status;
    }
    return write_picture(err, path, model);
}

} // namespace vel
