#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::fuzz {

// A private folder, made once per process and set as $TMPDIR, so every pixel store and every
// temporary target of an iteration lands where the invariants below can see it.
const std::string& PrivateFolder();
// Aborts (a finding) unless the folder is empty (no pixel store, no temporary target left) and
// the descriptor count is what it was before the iteration.
void CheckInvariants(int descriptorsBefore);
int CountDescriptors();
// Aborts unless code is one of the documented results.
void CheckResultCode(int code);

}  // namespace velmora::fuzz
