// The editor's own file code, run on a model of the machine. vel writes no image file or
// bitmap layout of its own for the composite: it loads a document into the editor's planes and
// resident palette block on a private pc98::Machine and lets read_image, write_image and
// export_bmp do the work, in a private directory that stands for the DOS current directory.
// That directory is held in memory, so nothing of it is ever on the disk: a process killed
// while it uses a model leaves nothing behind. The bytes then move to and from the user's files
// on this computer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/loader.h"
#include "picture/document.h"

namespace pc98 {
class Machine;
}

namespace picture {

class PrivateFiles;

class Model {
  public:
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Powers on a machine over a fresh private directory and runs the program's own start-up
    // up to where it would load IMAGE.VEL (editor::initialise_before_image): planes assigned
    // and filled (both layers colour 15, mask 0), resident palette found, default palette
    // loaded.
    bool start(std::string& error);

    // The document as it stands in the program's planes and resident palette block.
    void get(Document& document) const;
    // Puts a document into the planes and the palette (components must be 0..15).
    void put(const Document& document);

    // The editor's read_image over these file bytes.
    bool load(const std::vector<uint8_t>& file, std::string& error);
    // The editor's write_image; bytes gets the file it wrote.
    bool save(std::vector<uint8_t>& bytes, std::string& error);
    // The editor's export_bmp; bytes gets the bitmap it wrote.
    bool export_bmp(std::vector<uint8_t>& bytes, std::string& error);

  private:
    bool write_private(const char* name, const std::vector<uint8_t>& bytes, std::string& error);
    // What the program wrote to name, which must be `expected` bytes long.
    bool read_private(const char* name, size_t expected, std::vector<uint8_t>& bytes,
                      std::string& error);

    PrivateFiles* files_ = nullptr; // the machine's drive holds them
    std::unique_ptr<pc98::Machine> machine_;
    std::optional<pc98::MachineScope> scope_;
};

} // namespace picture
