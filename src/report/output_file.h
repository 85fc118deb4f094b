// Files a report is written to: made whole beside their final place, then
// renamed over it, so a reader (or a failed run) never sees half of one.
#pragma once

#include <filesystem>
#include <string>

namespace kelvarn::report {

// Creates a new file beside `target` (same folder, a short hidden name that
// never passes the file system's limit, whatever the target's name) for
// writing, with the permissions a new file gets from the umask (0666 less
// the umask, as the target itself would get). Returns the descriptor and sets
// `path` to the new file's path; the I/O failure of the system's code when it
// cannot be made.
int CreateFileBeside(const std::filesystem::path& target, std::string& path);

}  // namespace kelvarn::report
