#pragma once
// Where a speech library's log goes instead of the terminal: the last error line is kept, to
// explain a load that fails. Each recognizer's log callback hands its error lines to one.
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::speech {

class LibraryLog {
public:
    // Keeps `line` as the last error, without the white space and line breaks at its end; a
    // blank line changes nothing. Any thread.
    void record(std::string_view line);
    // The last error recorded since the last call, empty when none.
    std::string take();

private:
    std::mutex mutex_;
    std::string last_;
};

}  // namespace tarnwick::speech
