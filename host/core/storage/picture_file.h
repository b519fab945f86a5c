// `maskpaint FILE`: a picture file of any name, shown to the program as the IMAGE.VEL of its
// directory. The program keeps its own names (it opens IMAGE.VEL, saves through IMAGE.VE$ and
// IMAGE.VE~, exports IMAGE.BMP through IMAGE.BM$ and IMAGE.BM~); the DOS drive shows each of
// them for a host file beside FILE with FILE's stem:
//   sunset.vel  IMAGE.VEL      sunset.ve$, sunset.ve~  its copies while a save puts it in place
//   sunset.bmp  IMAGE.BMP      sunset.bm$, sunset.bm~  the export's
// in the letter case of FILE's extension (SUNSET.VEL gives SUNSET.BMP). Nothing else in the
// directory is in the program's sight.
#pragma once

#include <string>

#include "machine/config.h"

namespace host {

// The DOS names the program uses, each with the host name beside `name` (FILE without its
// directory) that stands for it. False with a one-line reason when two of them would be one
// file (FILE a .bmp, or one of the program's copy names).
bool picture_file_names(const std::string& name, decltype(pc98::MachineConfig::dos_names)& table,
                        std::string& error);

// Splits FILE into its directory ("." when it names none) and its name, and fills the machine's
// configuration for them. False with a one-line reason naming FILE when it cannot be a picture
// file (a directory, a name ending in '/', or a name picture_file_names refuses).
bool use_picture_file(const std::string& file, pc98::MachineConfig& config, std::string& error);

// The host name that stands for IMAGE.VEL in a configuration made by use_picture_file; empty
// when the drive shows the directory's own names.
std::string picture_host_name(const pc98::MachineConfig& config);

} // namespace host
