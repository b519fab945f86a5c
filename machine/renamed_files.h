// A host directory seen through a table of names: the DOS drive finds only the DOS names the
// table lists, each standing for a host file of any spelling in the directory below it
// (`maskpaint ~/art/sunset.vel` shows sunset.vel to DOS as IMAGE.VEL). A DOS name outside the
// table is not there, and cannot be created or renamed onto: on the machine the directory
// holds just these files. Operations on open files pass straight through.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/config.h"
#include "machine/host_files.h"

namespace pc98 {

// DOS name (upper case 8.3) and the host name it stands for, without a path.
using NameTable = decltype(MachineConfig::dos_names);

class RenamedFiles final : public HostFiles {
  public:
    RenamedFiles(std::unique_ptr<HostFiles> below, NameTable names);

    int list(std::vector<std::string>& names) override;
    int stat(const std::string& name, bool follow, HostEntry& out) override;
    int open(const std::string& name, bool write, bool follow, int& file,
             HostEntry& opened) override;
    int create(const std::string& name, int& file) override;
    int read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) override;
    int write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
              uint32_t& done) override;
    int size(int file, uint64_t& bytes) override;
    int truncate(int file, uint64_t bytes) override;
    int sync(int file) override;
    int close(int file) override;
    int rename(const std::string& from, const std::string& to) override;
    int remove(const std::string& name) override;
    int sync_directory() override;

  private:
    // The host name a DOS name stands for, or nullptr when the table has no such name.
    const std::string* host_name(const std::string& dos) const;

    std::unique_ptr<HostFiles> below_;
    NameTable names_;
};

} // namespace pc98
