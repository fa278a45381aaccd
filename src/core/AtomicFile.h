#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

// Whole-file replacement that a crash, a kill or a full disk can never leave half done:
// the bytes go to a temporary file in the target's directory (named "." + file name +
// "." + six characters), reach the disk, and then take the target's place by rename.
// Readers see either the old file or the new one.
//
// - A symbolic link is followed: the file it points at is replaced, the link stays.
// - An existing file keeps its permission bits; a new one gets newFileMode.
// - An existing file that nobody may write (no write bit at all, as a read-only file on
//   Windows) or that this process may not write is refused with permission_denied, even
//   where the directory would let the rename replace it.
// - On failure the target is untouched, no temporary remains, and the error is the
//   system's reason for the step that failed.
// Thread-safe; two writers of the same file are not serialised here (the last one wins).
std::error_code WriteFileAtomically(const std::string &path, std::string_view bytes,
                                    mode_t newFileMode = 0644);

// Removes the temporaries of path that a killed writer left behind. A temporary that a
// live writer (of any process) is still filling is kept. Errors are ignored.
void RemoveStaleTemporaries(const std::string &path);
