// How a failure reaches the user: every window handler runs behind one
// guard, which passes an escaped exception to HandleException; that releases
// a mouse grab and shows the message in a modal error box titled with the
// application title.
#pragma once

#include <QString>
#include <exception>
#include <string>
#include <string_view>

namespace kelvarn {

// The modal box that shows one failure (a stub in tests).
class ErrorBox {
 public:
  virtual ~ErrorBox() = default;
  virtual void ShowError(const QString& title, const QString& text) = 0;
};

// The error box of the program: critical icon, one OK button, the text as
// plain text, so that a message shows every character of the names and
// typed texts it carries as it is ("<b>" is shown, not taken as markup).
class CriticalMessageBox final : public ErrorBox {
 public:
  void ShowError(const QString& title, const QString& text) override;
};

// The kind name and the message of an exception.
struct FailureText {
  std::string kind;
  std::string message;
};
FailureText DescribeException(std::exception_ptr error);

class ErrorDisplay {
 public:
  ErrorDisplay(std::string title, ErrorBox& box) : title_(std::move(title)), box_(box) {}

  // Shows the message as the box shows it ("." appended when due).
  void ShowException(std::string_view message) const;
  // Releases a mouse grab, then shows the exception. Never throws.
  void HandleException(std::exception_ptr error) const noexcept;

  // Runs `handler`; an exception escaping it goes to HandleException.
  // Returns false when the handler failed.
  template <class Handler>
  bool Guard(Handler&& handler) const noexcept {
    try {
      handler();
      return true;
    } catch (...) {
      HandleException(std::current_exception());
      return false;
    }
  }

  const std::string& Title() const { return title_; }

 private:
  std::string title_;
  ErrorBox& box_;
};

}  // namespace kelvarn
