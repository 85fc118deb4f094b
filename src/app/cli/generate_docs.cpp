// kelvarn-cli-docs: writes the documentation the build makes of the option
// table (option_docs.h):
//
//   kelvarn-cli-docs manual PAGE.in OUT   the manual page PAGE.in completed
//   kelvarn-cli-docs bash OUT             the bash completion
//
// Exit status 0, or 1 with a line on standard error.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "app/cli/option_docs.h"

namespace {

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "manual" && argc == 4) {
      WriteText(argv[3], kelvarn::cli::Manual(ReadText(argv[2])));
    } else if (what == "bash" && argc == 3) {
      WriteText(argv[2], kelvarn::cli::BashCompletion());
    } else {
      std::fputs("usage: kelvarn-cli-docs manual PAGE.in OUT | bash OUT\n", stderr);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvarn-cli-docs: %s\n", e.what());
    return 1;
  }
  return 0;
}
