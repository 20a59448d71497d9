/*
 * Finds the program's data folder and plays its sound files through libcanberra. A missing sound
 * or an unavailable sound context makes playing do nothing, so callers have no failure to handle.
 */
#include "app/CanberraSounds.h"

#include <canberra.h>
#include <unistd.h>
#include <cstdlib>

namespace tarnwick {

namespace fs = std::filesystem;

fs::path programDataDir() {
    if (const char* dir = std::getenv("TARNWICK_DATA_DIR"); dir && *dir) return dir;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // An executable at /opt/t/bin/tarnwick gives /opt/t/share/tarnwick, used only if that
        // folder exists.
        fs::path share = exe.parent_path().parent_path() / "share" / "tarnwick";
        if (fs::is_directory(share, ec)) return share;
    }
    return TARNWICK_SOURCE_DATA_DIR;
}

CanberraSounds::CanberraSounds(fs::path soundDir) : soundDir_(std::move(soundDir)) {
    if (ca_context_create(&context_) != CA_SUCCESS) context_ = nullptr;
    if (context_) ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Tarnwick", nullptr);
}

CanberraSounds::~CanberraSounds() {
    if (context_) ca_context_destroy(context_);
}

fs::path CanberraSounds::fileFor(const std::string& name) const {
    fs::path file = soundDir_ / (name + ".wav");
    std::error_code ec;
    // The error_code overload reports a missing or unreadable file as false instead of throwing.
    return fs::is_regular_file(file, ec) ? file : fs::path();
}

void CanberraSounds::play(const std::string& name) {
    fs::path file = fileFor(name);
    if (!context_ || file.empty()) return;
    // The properties are a variable-length list of name and value pairs, which must end with the
    // null pointer.
    ca_context_play(context_, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), CA_PROP_EVENT_ID, name.c_str(), CA_PROP_MEDIA_ROLE,
                    "event", nullptr);
}

}  // namespace tarnwick
