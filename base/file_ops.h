#pragma once

#include <cstdint>
#include <cstdio>

#include "base/text_buffer.h"

namespace velmora {

constexpr char kPathSeparator = '/';

// 1 when the path names an existing entry: a file or a folder (symlinks are followed).
int FileExists(const char* path);
int FileExists(const TextBuffer& path);
// 1 when the path, less one trailing separator, names an existing folder.
int IsDirectory(const TextBuffer& path);
// 1 when the path does not exist or was deleted; 0 when deletion failed.
int DeleteIfExists(const char* path);
int DeleteIfExists(const TextBuffer& path);
// Length of an open stream in bytes, leaving it at offset 0; 0 for a null stream or a failed seek.
// A length beyond 32 bits reads as UINT32_MAX, so size checks refuse it rather than wrap.
uint32_t FileSize(FILE* stream);
// The temporary folder: $TMPDIR when set and not empty, else /tmp. False when the text cannot be
// held.
bool TempFolder(TextBuffer& out);
// A free name: folder + prefix + lowest free counter from 0 + ".tmp". Two callers may be handed the
// same name; whoever creates the file must do so exclusively. On failure `out` is unchanged.
int MakeTempName(TextBuffer& out, const char* prefix);
// Appends "/" unless the last character is one; an empty text becomes "/". Returns 1.
int AddTrailingSeparator(TextBuffer& path);
// Removes one final "/"; 0 only for an empty text.
int StripTrailingSeparator(TextBuffer& path);

// Whether an O_TMPFILE open failed with `errnum` because the file system (or kernel) has no
// unnamed files, as opposed to a folder we may not write.
bool NoUnnamedFiles(int errnum);

// Highest counter MakeTempName tries.
constexpr long kMaxTempCounter = 2047483647L;

}  // namespace velmora
