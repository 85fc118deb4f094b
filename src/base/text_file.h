// A line-oriented text output stream over a file descriptor, with the
// 128-byte buffer of the program's text layer.
//
// Items of a line go into the buffer, which is written out whenever it is
// full; at each line end it is written out too when the stream is a
// terminal or other character device ("line flushing"). After every line the
// stream is tested: a recorded failure is raised as EInOutError and cleared,
// so the next line is tried afresh. A failed write discards the buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarn {

class TextFile {
 public:
  static constexpr std::size_t kBufferSize = 128;

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  virtual ~TextFile() = default;

  // Writes the items of one line, then the line end, then tests the stream.
  virtual void WriteLine(std::string_view text);
  // Writes out what is buffered, then tests the stream.
  void Flush();

 protected:
  // Sets up the stream on an open descriptor. line_flush: write out at
  // every line end.
  void Attach(int fd, std::string line_end, bool line_flush);
  // Writes out the buffer, recording a failure; returns false on failure.
  bool WriteBuffer();
  // Raises the recorded failure, if any, and clears it.
  void Test();
  // Called before the first item of every line; may record a failure and
  // return false (the line is then dropped and the failure raised).
  virtual bool EnsureOpen() { return true; }
  // Text conversion for output (identity here).
  virtual std::string Convert(std::string_view text) { return std::string(text); }

  void RecordOwnError(int code) {
    error_ = code;
    own_error_ = true;
  }
  int fd() const { return fd_; }

 private:
  void Put(std::string_view bytes);

  int fd_ = -1;
  std::string line_end_ = "\r\n";
  bool line_flush_ = false;
  char buffer_[kBufferSize] = {};
  std::size_t used_ = 0;
  int error_ = 0;
  bool own_error_ = false;
};

// Keeps the lines written to it in memory, to be written out later in order.
class LineRecorder : public TextFile {
 public:
  void WriteLine(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace kelvarn
