#include "host/core/storage/picture_file.h"

#include <sys/stat.h>

namespace host {

namespace {

bool all_upper(const std::string& s) {
    bool letter = false;
    for (char c : s) {
        if (c >= 'a' && c <= 'z') {
            return false;
        }
        letter = letter || (c >= 'A' && c <= 'Z');
    }
    return letter;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool picture_file_names(const std::string& name, decltype(pc98::MachineConfig::dos_names)& table,
                        std::string& error) {
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot + 1) : "";
    const bool upper = ext.empty() ? all_upper(stem) : all_upper(ext);
    // A three-letter extension has its last letter replaced, as the program does; any other
    // name has the mark added.
    auto copy = [&](char mark) {
        return ext.size() == 3 ? name.substr(0, name.size() - 1) + mark : name + mark;
    };
    const std::string bmp = stem + (upper ? ".BMP" : ".bmp");
    const std::string bm = stem + (upper ? ".BM" : ".bm");
    table = {{"IMAGE.VEL", name}, {"IMAGE.VE$", copy('$')}, {"IMAGE.VE~", copy('~')},
             {"IMAGE.BMP", bmp},  {"IMAGE.BM$", bm + "$"},  {"IMAGE.BM~", bm + "~"}};
    // Host names are case-sensitive, but a picture and its export differing only in case would
    // be one file on a case-folding file system: refuse those too.
    for (size_t i = 0; i < table.size(); ++i) {
        for (size_t j = i + 1; j < table.size(); ++j) {
            if (same_ignoring_case(table[i].second, table[j].second)) {
                error = name + " cannot be a picture file: the program would write its " +
                        table[j].first + " over it (name the picture NAME.vel)";
                return false;
            }
        }
    }
    return true;
}

bool use_picture_file(const std::string& file, pc98::MachineConfig& config, std::string& error) {
    const size_t slash = file.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    struct stat st {};
    if (name.empty() || name == "." || name == ".." ||
        (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        error = file + " is a directory, not a picture file (--dir " + file +
                " opens the IMAGE.VEL in it)";
        return false;
    }
    decltype(pc98::MachineConfig::dos_names) table;
    if (!picture_file_names(name, table, error)) {
        return false;
    }
    config.dir = dir;
    config.dos_names = std::move(table);
    return true;
}

std::string picture_host_name(const pc98::MachineConfig& config) {
    for (const auto& [dos, name] : config.dos_names) {
        if (dos == "IMAGE.VEL") {
            return name;
        }
    }
    return {};
}

} // namespace host
