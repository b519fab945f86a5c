// The window's title: which picture file it shows, and whether the picture in memory is still
// what that file holds. The title reads "maskpaint — DIR/IMAGE.VEL", with " *" after it while
// the picture (its nine planes and its palette) differs from the file as the program last loaded
// or saved it: after a stroke, until a save lands; after a rewind, whenever the rewound picture
// is not the file's (files on the disk are never rewound).
//
// The file is what tells: after the program has called the machine's DOS file services, the host
// reads IMAGE.VEL again from the picture directory, as the program left it, so a save that
// failed or was put back leaves the old contents as the reference and a save that landed gives
// the new ones. The
// picture in memory is compared with it only where the machine's page stamps say memory was
// written since the last look, so a stroke costs the pages it touched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/ports.h"

namespace host {

// How the hosts name the picture file, in the title and in their messages: DIR/IMAGE.VEL with
// the picture directory as the user gave it, less any trailing '/'.
std::string picture_file_name(const std::string& dir);

// "maskpaint — DIR/IMAGE.VEL", and " *" at its end when changed. A picture opened by name
// (`maskpaint FILE`) is named as given instead.
std::string window_title(const std::string& dir, bool changed, const std::string& picture = {});

// Which of a directory's names the machine's DOS opens for IMAGE.VEL: the one that matches in
// any letter case; empty when none does, or when several do (the drive refuses such a name).
std::string image_host_name(const std::vector<std::string>& names);
// The same among the names in directory dir.
std::string image_host_name(const std::string& dir);

// Where the program keeps the picture in the machine's conventional memory, by linear address:
// what it writes to IMAGE.VEL after the file's magic. 0 while unknown.
struct PicturePlace {
    static constexpr int kPlanes = 9;
    uint32_t palette = 0;                   // the 16 palette triples (green, red, blue), 48 bytes
    std::array<uint32_t, kPlanes> planes{}; // each plane's 32,000 bytes
    bool operator==(const PicturePlace&) const = default;
};

// The picture's place from where the program put its resident palette block and its nine
// planes, as paragraph segments (0 while not placed): `planes.entry[i].seg`, the shape of the
// program's plane set, which a host reads through the program's back door (host/core never
// includes the editor, so the record comes in as a type of the caller's).
template <class PlaneSegments>
PicturePlace picture_place_at(uint16_t palette_segment, const PlaneSegments& planes) {
    PicturePlace place;
    if (palette_segment == 0 || planes.entry[0].seg == 0) {
        return place; // not placed yet
    }
    place.palette = uint32_t{palette_segment} * 16 + pc98::kResidentPaletteTriples;
    for (int i = 0; i < PicturePlace::kPlanes; ++i) {
        place.planes[static_cast<size_t>(i)] = uint32_t{planes.entry[i].seg} * 16;
    }
    return place;
}

// The picture at `place` as the bytes of IMAGE.VEL a save would write now: what is on the
// layers, saved or not. False while the program has not placed its picture.
bool picture_in_memory(const pc98::Machine& m, const PicturePlace& place,
                       std::vector<uint8_t>& file);

class PictureChanges {
  public:
    // The picture file is the directory's IMAGE.VEL as DOS finds it, or the host file named
    // host_name in it (a picture opened by name).
    explicit PictureChanges(std::string dir, std::string host_name = {})
        : dir_(std::move(dir)), host_name_(std::move(host_name)) {}

    // Whether the picture at `place` differs from the file. Reads the file again when the
    // machine's DOS was called since the last look (or on the first), and compares again the
    // pages written since then; a file that is missing or no picture differs from any picture.
    bool changed(pc98::Machine& m, const PicturePlace& place);

    // Reads of the file so far (for tests).
    uint64_t file_reads() const { return file_reads_; }

  private:
    void read_file();
    // A digest of what lies in one page of conventional memory where the picture lies in it:
    // of memory (ram) or of the file's bytes that belong there (file).
    uint64_t page_digest(const uint8_t* ram, const uint8_t* file, uint32_t page) const;

    std::string dir_;
    std::string host_name_;
    // IMAGE.VEL as last read, kept only until the picture's place is known: then each page's
    // digest of it stands for it (a quarter of a megabyte less for the window to hold). Any
    // change of one 8-byte word of a page changes the page's digest; two or more changes
    // escape it with a chance of 2^-64.
    std::vector<uint8_t> file_;
    bool file_is_picture_ = false;
    bool digests_taken_ = false;
    std::vector<uint64_t> file_digests_; // per page of conventional memory
    bool looked_ = false;
    uint32_t calls_ = 0;  // the DOS file-service calls at the last read
    uint32_t moment_ = 0; // the page stamps' moment of the last comparison
    PicturePlace place_;
    bool place_usable_ = false;
    std::vector<uint8_t> differs_; // per page of conventional memory
    uint32_t differing_ = 0;       // pages that differ
    uint64_t file_reads_ = 0;
};

} // namespace host
