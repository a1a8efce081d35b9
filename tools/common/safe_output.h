// Every file a command writes goes through OutputFile: the result is
// written whole to a temporary file first and put in place only when it is
// complete and the command has checked it, so that a failure, a full disk or
// a signal never leaves a partial file or replaces what was there.
//
// What is at the destination decides how it is put in place:
//  - nothing, or a regular file: the temporary file lives beside it and is
//    renamed onto it; an existing file's permission bits (and, for root,
//    its owner) are kept;
//  - a symbolic link: the same, at the file the link leads to (the link
//    stays as it is);
//  - a device or a FIFO: the temporary file lives in $TMPDIR (else /tmp)
//    and its bytes are written into the device or FIFO as it is, which is
//    never replaced;
//  - a directory or a socket: refused.
// Temporary files are removed on every error path and when the process is
// ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE (the signal then ends it as
// it would have). A signal the process ignores (nohup) stays ignored.
#ifndef SONEL_TOOLS_COMMON_SAFE_OUTPUT_H
#define SONEL_TOOLS_COMMON_SAFE_OUTPUT_H

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace sonel::tools {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Prepares writing to `destination` and creates the temporary file (empty,
    // private, with the destination's extension). False with *error, a
    // reason meant to follow "FILE: ", when it cannot be written.
    bool open(const std::string& destination, std::string* error);

    // The temporary file to write the result to; empty before open().
    const std::string& path() const { return temp_; }

    // True when the destination is a device or FIFO, written in place.
    bool in_place() const { return in_place_; }

    // Puts the result in place (see above). False with *error otherwise;
    // the temporary file is removed either way.
    bool commit(std::string* error);

    // Removes the temporary file, leaving the destination as it was.
    void discard();

  private:
    // What `destination` leads to: sets target_, existed_, in_place_ and
    // the mode and owner a replacement keeps; false with *error when it is
    // nothing a file can be written to.
    bool examine(const std::string& destination, std::string* error);
    // The empty temporary file for target_, known to the signal handler.
    bool create_temporary(std::string* error);

    std::string target_;  // the destination, symbolic links followed
    std::string temp_;
    int slot_ = -1;  // where the signal handler knows temp_
    bool in_place_ = false;
    bool existed_ = false;
    mode_t mode_ = 0;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// Writes `bytes` to `destination` through an OutputFile.
bool write_output(const std::string& destination, const std::string& bytes, std::string* error);

// A path removed when this goes out of scope and when a signal ends the
// process (files that go with a temporary one, such as a helper's log).
class RemovedOnSignal {
  public:
    explicit RemovedOnSignal(std::string path);
    ~RemovedOnSignal();
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int slot_ = -1;
};

// A child process that writes into temporary files: killed and waited for
// before they are removed on a signal. Block those signals with
// SignalsHeld while starting it, so that none comes between.
class ChildWatched {
  public:
    explicit ChildWatched(pid_t pid);
    ~ChildWatched();
    ChildWatched(const ChildWatched&) = delete;
    ChildWatched& operator=(const ChildWatched&) = delete;

  private:
    int slot_ = -1;
};

// SIGINT, SIGTERM, SIGHUP and SIGPIPE held back in this thread while it lives.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t saved_;
};

}  // namespace sonel::tools

#endif
