// Helpers every test area shares: temporary directories, whole files read and written, image
// files with a chosen palette and planes, and running the real runner binary with a script.
// This part needs the standard library only, so the machine's tests use it as the editor's and
// the hosts' do; tests/support/bytes.h adds the byte comparison.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes. Set MASKPAINT_KEEP_TEMP=1 to keep it for a look.
class TempDir {
  public:
    explicit TempDir(const std::string& tag = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries in it, sorted.
    std::vector<std::string> names() const;

  private:
    fs::path path_;
};

constexpr size_t kImagePlaneBytes = 32000; // 400 rows of 80 bytes
constexpr size_t kImageFileBytes = 288056;

using Palette = std::array<std::array<uint8_t, 3>, 16>; // green, red, blue, each 0..15

// The palette every run starts with unless the file says otherwise: entry i grey i.
Palette grey_palette();

// A picture in the image file's terms: nine planes (layer 0 bits 0..3, layer 1 bits 0..3,
// mask) and 16 palette triples.
struct Picture {
    Palette palette = grey_palette();
    std::array<std::vector<uint8_t>, 9> planes;
    Picture();
    // Sets picture pixel (x, y) of a layer to colour c (bits in planes 4*layer .. 4*layer+3).
    void set_pixel(int layer, int x, int y, uint8_t colour);
    uint8_t pixel(int layer, int x, int y) const;
    void set_mask(int x, int y, bool on);
    bool mask(int x, int y) const;
};

// The picture the editor's sessions start from: layer 0 in vertical stripes of colours 0..15,
// 40 pixels each; layer 1 colour 5; the mask showing layer 0 in the left half; the palette the
// colours a user knows (black, blue, red, magenta, green, cyan, yellow, white, grey, then the
// bright ones).
Picture striped_picture();
// A picture in which neighbouring bytes of every plane differ and each plane has a pattern of
// its own, for checks that a file carries every byte where it belongs: palette entry i is
// (i, 15 - i, i / 2), byte b of the planes (counted across all nine) is b x 7 + (b / 32000) x
// 13 + 1.
Picture patterned_picture();

// The 288,056 bytes of IMAGE.VEL for a picture.
std::vector<uint8_t> image_file_bytes(const Picture& picture);
// Writes dir/IMAGE.VEL.
void write_image_file(const fs::path& dir, const Picture& picture);
// Reads an image file back; false when it is not exactly 288,056 bytes with the magic.
bool read_image_file(const fs::path& file, Picture& picture);

std::vector<uint8_t> read_bytes(const fs::path& file);
std::string read_text(const fs::path& file);
void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& file, const std::string& text);

// The text of a Markdown file's section: from the line `heading` (as written, "### Options") up
// to the next heading of its level or above; empty when the file has no such line.
std::string markdown_section(const std::string& markdown, const std::string& heading);
// The first cell of each body row of the first table in a Markdown text, its backticks dropped
// and `\|` read as `|`.
std::vector<std::string> markdown_table_first_cells(const std::string& markdown);

// The lines of a text dump (25 lines of 80 characters).
std::vector<std::string> text_lines(const fs::path& dump);

struct ProcessResult {
    int exit_code = -1; // the exit status, or 128 + signal, or -1 when it could not start
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs `binary` with `args` in working directory `cwd`, standard input from `input`. Kills it
// after timeout_s seconds (exit_code then 128 + SIGKILL).
ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const fs::path& cwd, const std::string& input = {}, int timeout_s = 300);

// The runner binary of this build (MASKPAINT_BIN_DIR of the test target).
inline std::string headless_binary() {
#ifdef MASKPAINT_BIN_DIR
    return std::string(MASKPAINT_BIN_DIR) + "/maskpaint-headless";
#else
    return "maskpaint-headless";
#endif
}

// Runs the runner `binary` in `cwd` with the script given as text (fed on standard input, as
// --script -) and extra arguments; --dir defaults to cwd.
ProcessResult run_headless_binary(const std::string& binary, const fs::path& cwd,
                                  const std::string& script,
                                  const std::vector<std::string>& args = {});

// The same with this build's runner.
inline ProcessResult run_headless(const fs::path& cwd, const std::string& script,
                                  const std::vector<std::string>& args = {}) {
    return run_headless_binary(headless_binary(), cwd, script, args);
}

} // namespace testsupport
