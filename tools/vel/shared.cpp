/*
 * Carries the work the vel commands have in common: reading arguments, wording errors, and moving
 * pictures between files and a Model. A load checks the bytes in read_picture_file before
 * Model::load sees them; a save goes from Model::save to write_output, which holds the directory's
 * lock during an atomic write. Functions that return an int have already written their message to
 * err when it is not kExitOk, while those that fill a problem string leave the message to their
 * caller. start_model has to come before a load or a save.
 */
#include "tools/vel/shared.h"

#include <sys/stat.h>

#include <algorithm>

#include "editor/inspect.h"
#include "host/core/session/runner.h"
#include "host/core/storage/dir_lock.h"
#include "host/core/storage/files.h"
#include "picture/check.h"
#include "picture/palette_file.h"
#include "tools/vel/vel.h"

namespace vel {

// write_output returns kExitDirectoryInUse when it cannot take the lock; the build stops if that
// number ever differs from the host's own.
static_assert(kExitDirectoryInUse == host::kExitCannotStart);

using picture::Document;
using picture::Model;

namespace {

// Reads a picture file and checks its size and magic, the two things the editor checks before
// it takes anything from a file.
bool read_picture_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        problem = host::errno_text();
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        problem = "is a directory";
        return false;
    }
    // Only a regular file has a size to go by before reading, so a wrong one is refused here
    // unread. Something like a pipe passes on and is judged by the bytes it delivers.
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) != editor::kImageFileBytes) {
        problem = std::to_string(info.st_size) + " bytes, expected " +
                  std::to_string(editor::kImageFileBytes);
        return false;
    }
    if (!host::read_whole_file(path, editor::kImageFileBytes, bytes, problem)) {
        return false;
    }
    return picture::check_picture_bytes(bytes, problem);
}

} // namespace

int file_error(std::ostream& err, const std::string& name, const std::string& problem) {
    err << "vel: " << name << ": " << problem << "\n";
    return kExitBadInput;
}

int usage_error(std::ostream& err, const std::string& command, const std::string& problem) {
    // "vel" stands for the program itself, whose help is reached without a command name.
    if (command == "vel") {
        err << "vel: " << problem << " (see 'vel --help')\n";
    } else {
        err << "vel: " << command << ": " << problem << " (see 'vel " << command << " --help')\n";
    }
    return kExitUsage;
}

bool parse(const std::string& command, int argc, const char* const* argv,
           const std::vector<OptionSpec>& specs, const char* help, Parsed& parsed,
           std::ostream& out, std::ostream& err, int& status) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument are shorter than two characters and so count as
        // positional, as does everything after "--".
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Only noted here: the loop goes on, so a wrong option later in the line still ends in a
        // usage error instead of the help.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        std::string inline_value;
        bool has_inline = false;
        const size_t eq = arg.find('=');
        // Splits at the first '=' only: "--set=a=b" is option "--set" with value "a=b". Short
        // options are not split, so "-o=x" is looked up whole.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        const OptionSpec* option = nullptr;
        for (const OptionSpec& s : specs) {
            if (arg == s.name) {
                option = &s;
            }
        }
        if (option == nullptr) {
            status = usage_error(err, command, "unknown option '" + arg + "'");
            return false;
        }
        std::vector<std::string> values;
        if (has_inline) {
            if (option->values == 0) {
                status = usage_error(err, command, "option '" + arg + "' takes no value");
                return false;
            }
            values.push_back(inline_value);
        }
        // An inline value counts towards the number needed. The arguments after it are taken as
        // they stand, so a value may begin with '-'.
        while (static_cast<int>(values.size()) < option->values) {
            if (i + 1 >= argc) {
                status = usage_error(err, command, "option '" + arg + "' needs a value");
                return false;
            }
            values.emplace_back(argv[++i]);
        }
        // "--show backdrop N": the backdrop view takes its colour as one more argument.
        if (arg == "--show" && values[0] == "backdrop") {
            // The colour is always the next argument, also after "--show=backdrop", and becomes
            // values[1]. It is not checked here for being 0..15.
            if (i + 1 >= argc) {
                status = usage_error(err, command, "'--show backdrop' needs a colour 0..15");
                return false;
            }
            values.emplace_back(argv[++i]);
        }
        // Repeated options are kept in the order given; which one counts is up to the command.
        parsed.options.emplace_back(arg, values);
    }
    if (parsed.help) {
        out << help;
        status = kExitOk;
        return false;
    }
    return true;
}

bool parse_number(const std::string& text, int from, int to, int& value) {
    // Six digits fit an int, so stoi cannot overflow. "-1", "+5" and " 7" are refused, "007" reads
    // as 7.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // value is overwritten even when it is out of range, so a caller must not use it after false.
    value = std::stoi(text);
    return value >= from && value <= to;
}

int write_output(std::ostream& err, const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string problem;
    const size_t slash = path.find_last_of('/');
    // "a/b.gif" gives "a", "/b.gif" gives "/", and "b.gif" gives ".".
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    // Lives until the function returns, so the write below happens with the lock held.
    host::DirectoryLock lock;
    if (!lock.acquire(dir, problem)) {
        err << "vel: " << problem << "\n";
        return kExitDirectoryInUse;
    }
    if (!host::write_file_atomically(path, bytes.data(), bytes.size(), problem)) {
        return file_error(err, path, problem);
    }
    return kExitOk;
}

int write_picture(std::ostream& err, const std::string& path, Model& model) {
    std::vector<uint8_t> file;
    std::string problem;
    if (!model.save(file, problem)) {
        return file_error(err, path, problem);
    }
    return write_output(err, path, file);
}

int refuse_existing(std::ostream& err, const std::string& path, bool force) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as existing even if it leads nowhere.
    // A directory is refused with --force too. When lstat fails the path is taken as free, and a
    // real obstacle shows up at the write.
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return file_error(err, path, "is a directory");
        }
        if (!force) {
            return file_error(err, path, "already exists (use --force to replace it)");
        }
    }
    return kExitOk;
}

int start_model(std::ostream& err, Model& model) {
    std::string problem;
    if (!model.start(problem)) {
        err << "vel: " << problem << "\n";
        return kExitBadInput;
    }
    return kExitOk;
}

int read_and_load(std::ostream& err, const std::string& path, Model& model,
                  std::vector<uint8_t>& file) {
    std::string problem;
    // load is reached only with bytes that passed the checks; problem comes from whichever of the
    // two failed.
    if (!read_picture_file(path, file, problem) || !model.load(file, problem)) {
        return file_error(err, path, problem);
    }
    return kExitOk;
}

int load_document(std::ostream& err, const std::string& path, Model& model, Document& document) {
    std::vector<uint8_t> file;
    if (const int status = read_and_load(err, path, model, file); status != kExitOk) {
        return status;
    }
    model.get(document);
    return kExitOk;
}

bool read_palette_file(const std::string& path, std::vector<picture::Rgb>& colours,
                       std::string& problem) {
    std::vector<uint8_t> text;
    // The limit is 65,536 bytes, and parsing starts only if the read succeeded.
    return host::read_whole_file(path, size_t{1} << 16, text, problem) &&
           picture::parse_palette(std::string(text.begin(), text.end()), colours, problem);
}

} // namespace vel
