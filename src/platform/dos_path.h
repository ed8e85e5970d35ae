// DOS paths as the board's files and the operator write them, mapped onto
// this host only at the moment a file is touched.
//   "\" becomes "/"; "X:" is replaced by $FERNPOST_DRIVE_X (a drive without
//   that variable does not exist); a leading "\" is absolute; anything else is
//   relative to the working directory.  A component that does not exist with
//   its exact spelling matches the entry of its directory that equals it
//   ignoring ASCII case (the exact one first, else the first in sorted order).
#pragma once

#include <optional>
#include <string>

namespace fp::platform {

// Host path for an existing file or directory, or for a file about to be
// created (the last component keeps the spelling given unless a
// case-insensitive match exists).  Empty optional: the drive is not mapped.
std::optional<std::string> host_path(const std::string& dos_path);

}  // namespace fp::platform
