// Writes the project's sample picture (tools/vel/sample.cpp) as an image file through the
// editor's own writer:
//   make-sample [FILE]     (default IMAGE.VEL in the current directory)
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "host/core/storage/files.h"
#include "picture/document.h"
#include "picture/model.h"
#include "picture/sample.h"

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::cerr << "usage: make-sample [FILE]   (writes the sample picture, default IMAGE.VEL)\n";
        return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    const std::string path = argc == 2 ? argv[1] : "IMAGE.VEL";
    auto document = std::make_unique<picture::Document>();
    picture::draw_sample(*document);

    picture::Model model;
    std::string problem;
    std::vector<uint8_t> bytes;
    if (!model.start(problem)) {
        std::cerr << "make-sample: " << problem << "\n";
        return 1;
    }
    model.put(*document);
    if (!model.save(bytes, problem) ||
        !host::write_file_atomically(path, bytes.data(), bytes.size(), problem)) {
        std::cerr << "make-sample: " << path << ": " << problem << "\n";
        return 1;
    }
    return 0;
}
