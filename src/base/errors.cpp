/*
 * Turns error numbers into the exceptions whose text the user sees. The two factories return the
 * exception for the caller to throw, and keep the number ranges apart through OwnCode: 101 reads
 * "Disk full" from the text layer, but as an errno it gives "I/O error 101".
 */
#include "base/errors.h"

#include <cerrno>
#include <cstring>

namespace kelvarn {

namespace {
std::string NumberedIoError(int code) {
  std::string message = "I/O error ";
  message += std::to_string(code);
  return message;
}
}  // namespace

void ThrowOutOfResources() { throw EOutOfResources(); }

EInOutError IoErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return EInOutError("The specified file was not found", err, false);
    case EMFILE:
    case ENFILE:
      return EInOutError("Too many open files", err, false);
    case EACCES:
    case EPERM:
    case EROFS:
      return EInOutError("File access denied", err, false);
    default:
      // The last argument marks a message that holds nothing but the number, such as "I/O error
      // 21" for EISDIR on Linux.
      return EInOutError(NumberedIoError(err), err, false, true);
  }
}

EInOutError IoErrorFromTextLayer(int code) {
  switch (code) {
    case kReadBeyondEnd:
      return EInOutError("Read beyond end of file", code, true);
    case kDiskFull:
      return EInOutError("Disk full", code, true);
    case kInvalidNumericInput:
      return EInOutError("Invalid numeric input", code, true);
    default:
      return EInOutError(NumberedIoError(code), code, true, true);
  }
}

std::string SystemErrorText(int err) {
  std::string text = std::strerror(err);
  while (!text.empty()) {
    char c = text.back();
    if (c == ' ' || c == '\r' || c == '\n' || c == '.')
      text.pop_back();
    else
      break;
  }
  return text;
}

}  // namespace kelvarn
