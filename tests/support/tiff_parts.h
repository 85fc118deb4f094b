// The command line's TIFF picture of a file's bytes, for the tests of its
// regions: read from memory, or from the file in parts as a load reads a
// large file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/formats/readers.h"
#include "image/picture.h"

namespace kelvarn::test_support {

inline std::unique_ptr<Picture> PartsPicture(const std::vector<std::uint8_t>& bytes,
                                             bool from_file) {
  if (!from_file) return ReadTiffPictureInParts(bytes);
  const std::string name = std::filesystem::temp_directory_path() /
                           ("kelvarn-tiff-part-" + std::to_string(::getpid()) + ".tif");
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  std::filesystem::remove(name);
  if (fd < 0) throw std::runtime_error("cannot open " + name);
  const auto file = std::make_shared<const FileParts>(fd, bytes.size());
  const std::vector<std::uint8_t> head(bytes.begin(),
                                       bytes.begin() + std::min<std::size_t>(8, bytes.size()));
  return ReadTiffFileInParts(head, file);
}

}  // namespace kelvarn::test_support
