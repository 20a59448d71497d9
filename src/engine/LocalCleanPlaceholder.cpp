// Temporary stand-in so the engine links before the on-device rules land; removed on merge.
#include "cleanup/Cleaner.h"

namespace tarnwick {
std::string Cleaner::localClean(std::string_view text, const Context&) { return std::string(text); }
}  // namespace tarnwick
