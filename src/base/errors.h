// Failures of the program: exceptions that carry the text the user sees.
//
// A failure is thrown where it arises and ends the command: the window's
// guard (or the command line) shows the message. Caught on the way only to
// be turned into another failure or to be recorded: a reader turns its
// decoder's refusal into its kind's message; a batch that keeps going
// records a file's failure in that file's row, a watch reports it on
// standard error, and both go on; a
// parallel batch measures a file refused memory (EOutOfResources,
// RefusedAllocation) again alone; a line a failure cut off is taken back
// from the results file before the failure goes on.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvarn {

// The program's own failures ("File does not exist.", "JPEG error #53", ...).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message), message_(message) {}
  const std::string& Message() const { return message_; }
  // The kind name shown in the start-up failure report.
  virtual const char* ClassName() const { return "Exception"; }

 private:
  std::string message_;
};

// "Out of system resources": the one failure of a memory or size limit (an
// allocation that failed, a picture or file larger than the program holds).
// Shown as any other Exception; its type lets a caller that can retry with
// more memory (the parallel batch) tell it apart.
class EOutOfResources : public Exception {
 public:
  EOutOfResources() : Exception("Out of system resources") {}
};

// Throws EOutOfResources.
[[noreturn]] void ThrowOutOfResources();

// A failure with a kind's own message whose cause is an allocation the
// system refused inside a decoder (libjpeg's "JPEG error #49", no backing
// store, and "JPEG error #54", out of memory). The window shows it as any
// Exception of that message; the scheduler treats it as "Out of system
// resources" and measures the file again alone, and the command line names
// it "Out of system resources".
class RefusedAllocation : public Exception {
 public:
  using Exception::Exception;
};

// A text that is not an integer (the radius field).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EConvertError"; }
};

// A failed text-file or console operation. ErrorCode is either an errno
// value or one of the text layer's own codes (100..106, see below).
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int code, bool own_code, bool numbered = false)
      : Exception(message), ErrorCode(code), OwnCode(own_code), Numbered(numbered) {}
  const char* ClassName() const override { return "EInOutError"; }
  int ErrorCode;
  bool OwnCode;   // true for the text layer's own codes 100..106
  bool Numbered;  // true when the message is only "I/O error <ErrorCode>"
};

// Text layer codes, never confused with an errno of the same number.
enum TextLayerCode : int {
  kReadBeyondEnd = 100,
  kDiskFull = 101,
  kFileNotAssigned = 102,
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumericInput = 106,
};

// The I/O failure for an operating-system error number (errno).
EInOutError IoErrorFromErrno(int err);
// The I/O failure for one of the text layer's own codes (100..106).
EInOutError IoErrorFromTextLayer(int code);

// strerror(err) without trailing blanks, line breaks and full stops.
std::string SystemErrorText(int err);

}  // namespace kelvarn
