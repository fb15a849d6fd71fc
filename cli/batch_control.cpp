/*
 * Recognises the four options that govern a batch's journal and its share of the sources, and
 * stores each in a BatchControl. The two predicates have to be asked before
 * ApplyBatchControlOption, which answers a name it does not know with the same empty string as
 * success.
 */
#include "cli/batch_control.h"

namespace velmora::cli {

bool IsBatchControlOption(std::string_view name) {
    return name == "--journal" || name == "--resume" || name == "--report" || name == "--shard";
}

bool BatchControlTakesValue(std::string_view name) {
    return name == "--journal" || name == "--shard";
}

std::string ApplyBatchControlOption(std::string_view name, std::string_view value, BatchControl& control) {
    if (name == "--journal") {
        if (value.empty()) return "--journal needs a FILE";
        control.journal = std::string(value);
    } else if (name == "--shard") {
        // A value that does not parse also wipes the shard of an earlier --shard, so control is
        // only usable when no error came back.
        control.shard = ParseShard(value);
        if (!control.shard) {
            return "--shard takes K/N, the K-th of N parts counted from 0 (0 <= K < N), not '" +
                   std::string(value) + "'";
        }
    } else if (name == "--resume") {
        control.resume = true;
    } else if (name == "--report") {
        control.report = true;
    }
    return {};
}

}  // namespace velmora::cli
