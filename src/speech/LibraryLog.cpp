#include "speech/LibraryLog.h"

#include <cctype>
#include <utility>

namespace tarnwick::speech {

void LibraryLog::record(std::string_view line) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty()) return;
    std::lock_guard lock(mutex_);
    last_ = line;
}

std::string LibraryLog::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(last_, {});
}

}  // namespace tarnwick::speech
