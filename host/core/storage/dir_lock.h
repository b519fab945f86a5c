// One editor per picture directory. A run that may write the directory (the window, the runner,
// the vel commands that write a file) holds an exclusive flock on the directory itself for its
// whole life, so no file is created for it; the kernel drops the lock when the process ends,
// however it ends. A second run finds the lock taken and is refused at once, naming the process
// that holds it.
#pragma once

#include <string>

namespace host {

class DirectoryLock {
  public:
    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Takes the lock on dir. False with a one-line reason when another process holds it: "the
    // picture directory DIR is in use by process PID". A directory that cannot be opened, or a
    // file system without locks, gives true: there is nothing to hold.
    bool acquire(const std::string& dir, std::string& error);

  private:
    int fd_ = -1;
};

} // namespace host
