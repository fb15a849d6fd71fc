#pragma once

#include <string>

#include "base/holders.h"

namespace velmora {

// A new file in a folder for bytes that take a name there only once they are complete.
//
// It is created without a name (O_TMPFILE) where the file system allows. Elsewhere, and for the
// instant between linking it under a fresh name and renaming that over an existing file, it
// carries a fresh name ".velmora-" and ten letters. A process killed then (SIGKILL cannot be
// caught) leaves that name behind, so the file is locked (flock) from its creation for as long
// as it is open: SweepStalePendingFiles removes such names whose lock is free, which means their
// process is gone.
//
// Returns the descriptor, with `name` empty for an unnamed file or set to the fresh name; an
// invalid descriptor with errno set on failure. `mode` is filtered by the umask as for any new
// file.
UniqueFd CreatePendingFile(int folderFd, int mode, std::string& name);

// Gives the file of `fd` the name `name` in the folder (fails with EEXIST when the name is
// taken). linkat through /proc needs no privilege; the AT_EMPTY_PATH form is the way when /proc
// is not mounted (it needs CAP_DAC_READ_SEARCH). False with errno on failure.
bool LinkPendingFile(int fd, int folderFd, const std::string& name);

// Links the file under a fresh name in the folder; `name` is that name. False with errno.
bool LinkPendingFileFresh(int fd, int folderFd, std::string& name);

// Removes what killed processes left in the folder: fresh names that are regular files of this
// user with one link, unlocked, and unchanged for a few seconds (a live process locks its file
// the moment it creates it, and the pause covers that moment). Each folder is swept once per
// process, so a batch into a large folder reads it only once. Never fails: what cannot be
// examined is left alone.
void SweepStalePendingFiles(int folderFd);

}  // namespace velmora
