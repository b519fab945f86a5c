// The window's session recorder: every input the program saw, written as a script for the
// scripted runner, so that `maskpaint-headless --script FILE` replays the session to the same
// end. The runner carries out a script's commands at idle points: the commands between two
// `run`s at one idle point, and `run N` lets the program go on for N main-loop passes (a prompt
// with an empty keyboard ends a run at once). So the recorder counts the main-loop passes
// between the idle points where the window fed input and writes that count as the run before
// the input: the replay hands the same input to the machine at the same pass.
//
// The recording is written as the other outputs are, into a file of its own beside FILE
// (FILE.partial) that takes FILE's place when the session is over, so FILE is never a half
// recording and never written through a link. Each line is flushed as it is written, so a
// window that crashes or is killed leaves the session up to there in FILE.partial.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

class Recorder {
  public:
    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder();

    // Starts the recording of path in path.partial. An existing path (a link counts as itself,
    // never as what it names) or path.partial is refused unless force is given; a FIFO, a
    // device, a socket or a directory at path is refused always.
    bool open(const std::string& path, bool force, std::string& error);
    bool active() const { return file_ != nullptr; }
    const std::string& partial_path() const { return partial_; }
    const std::string& path() const { return path_; }

    // At the start of each idle call of the program: at_pass for a main-loop pass, false for a
    // prompt polling the keyboard.
    void idle(bool at_pass);

    // The input fed to the machine at the current idle point, in the order it went in.
    void move(int x, int y);
    void button(int button, bool down); // 0 left, 1 right
    void key(uint16_t word);
    void rewind();
    void redo();

    // The program ended by itself (a quit, or a refusal at start-up): the replay is given the
    // passes to reach the same end, which the input last written leads to.
    void program_ended();

    // False once a line could not be written (the disk is full): error says why.
    bool failed(std::string& error) const;
    // True once, at the first call after a line could not be written, with why.
    bool newly_failed(std::string& error);

    // Puts the recording in place of path (flushed to the disk first). A recording that could
    // not be written whole stays in path.partial: false, with error saying so.
    bool finish(std::string& error);

  private:
    void line(const std::string& text);

    std::string path_;
    std::string partial_;
    std::FILE* file_ = nullptr;
    bool failure_told_ = false;
    bool started_ = false; // the first idle call has been seen
    bool fed_here_ = true; // input was written at the current idle point
    bool at_pass_ = false; // the current idle point is a main-loop pass
    uint32_t passes_ = 0;  // main-loop passes since the last idle point with input
    std::string error_;
};

} // namespace host
