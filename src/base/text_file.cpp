/*
 * Collects output in a buffer bound for a descriptor. WriteBuffer only records a failure, keeping
 * the first, and empties the buffer either way, so Put can continue. Test throws the failure once
 * the line or flush is done.
 */
#include "base/text_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"

namespace kelvarn {

void TextFile::Attach(int fd, std::string line_end, bool line_flush) {
  fd_ = fd;
  line_end_ = std::move(line_end);
  line_flush_ = line_flush;
  used_ = 0;
}

bool TextFile::WriteBuffer() {
  std::size_t done = 0;
  // A write may be partial: 100 of 128 bytes taken leaves 28 for the next pass.
  while (done < used_) {
    ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error_ == 0) {
        error_ = errno;
        own_error_ = false;
      }
      used_ = 0;
      return false;
    }
    if (n == 0) {
      if (error_ == 0) RecordOwnError(kDiskFull);
      used_ = 0;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return true;
}

void TextFile::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = kBufferSize - used_;
    std::size_t take = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer_ + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
    // Keeps room above zero for the next pass: 300 bytes into an empty buffer go out as 128 and
    // 128, leaving 44.
    if (used_ == kBufferSize) WriteBuffer();
  }
}

void TextFile::Test() {
  if (error_ == 0) return;
  int code = error_;
  bool own = own_error_;
  error_ = 0;
  own_error_ = false;
  if (own) throw IoErrorFromTextLayer(code);
  throw IoErrorFromErrno(code);
}

void TextFile::WriteLine(std::string_view text) {
  if (EnsureOpen()) {
    if (!text.empty()) Put(Convert(text));
    Put(line_end_);
    if (line_flush_ && used_ > 0) WriteBuffer();
  }
  Test();
}

void TextFile::Flush() {
  // With no descriptor nothing is written, but a recorded failure is still raised.
  if (fd_ >= 0 && used_ > 0) WriteBuffer();
  Test();
}

}  // namespace kelvarn
