// A host directory for the DOS drive that misbehaves on purpose: the n-th call of one of its
// operations fails with a chosen errno and does nothing, and the disk fills after a number of
// bytes written (a write then comes back short, as the host's own does on a full disk). The rest
// is the real directory.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/host_files.h"

namespace testsupport {

class FaultyFiles final : public pc98::HostFiles {
  public:
    enum class Op {
        any,
        list,
        stat,
        open,
        create,
        read,
        write,
        size,
        truncate,
        sync,
        close,
        rename,
        remove,
        sync_directory
    };
    struct Plan {
        Op op = Op::any;
        uint32_t fail_at = 0; // the n-th call of op, from 1; 0: none
        int error = EIO;
        uint64_t space = UINT64_MAX; // bytes the disk takes before it is full
    };

    FaultyFiles(const std::string& dir, Plan plan) : real_(dir), plan_(plan) {}

    uint32_t calls() const { return calls_; }

    int list(std::vector<std::string>& names) override {
        return hit(Op::list) ? -plan_.error : real_.list(names);
    }
    int stat(const std::string& name, bool follow, pc98::HostEntry& out) override {
        return hit(Op::stat) ? -plan_.error : real_.stat(name, follow, out);
    }
    int open(const std::string& name, bool write, bool follow, int& file,
             pc98::HostEntry& opened) override {
        return hit(Op::open) ? -plan_.error : real_.open(name, write, follow, file, opened);
    }
    int create(const std::string& name, int& file) override {
        return hit(Op::create) ? -plan_.error : real_.create(name, file);
    }
    int read(int file, uint8_t* buffer, uint32_t count, uint64_t at, uint32_t& done) override {
        return hit(Op::read) ? -plan_.error : real_.read(file, buffer, count, at, done);
    }
    int write(int file, const uint8_t* buffer, uint32_t count, uint64_t at,
              uint32_t& done) override {
        done = 0;
        if (hit(Op::write)) {
            return -plan_.error;
        }
        const uint64_t room = plan_.space - written_;
        if (room == 0) {
            return -ENOSPC;
        }
        const auto n = static_cast<uint32_t>(room < count ? room : count);
        const int e = real_.write(file, buffer, n, at, done);
        written_ += done;
        return e;
    }
    int size(int file, uint64_t& bytes) override {
        return hit(Op::size) ? -plan_.error : real_.size(file, bytes);
    }
    int truncate(int file, uint64_t bytes) override {
        return hit(Op::truncate) ? -plan_.error : real_.truncate(file, bytes);
    }
    int sync(int file) override { return hit(Op::sync) ? -plan_.error : real_.sync(file); }
    // A failed close still gives the descriptor back, as the host's own does.
    int close(int file) override {
        const bool fail = hit(Op::close);
        const int e = real_.close(file);
        return fail ? -plan_.error : e;
    }
    int rename(const std::string& from, const std::string& to) override {
        return hit(Op::rename) ? -plan_.error : real_.rename(from, to);
    }
    int remove(const std::string& name) override {
        return hit(Op::remove) ? -plan_.error : real_.remove(name);
    }
    int sync_directory() override {
        return hit(Op::sync_directory) ? -plan_.error : real_.sync_directory();
    }

  private:
    bool hit(Op op) {
        if (plan_.op != Op::any && plan_.op != op) {
            return false;
        }
        return ++calls_ == plan_.fail_at;
    }

    pc98::DirectoryFiles real_;
    Plan plan_;
    uint32_t calls_ = 0;
    uint64_t written_ = 0;
};

} // namespace testsupport
