#pragma once
// The start and stop sounds ("start", "stop"), shipped with the program and played through the
// sound server by libcanberra. Playing never blocks and never fails loudly.
#include "engine/Services.h"

#include <filesystem>

struct ca_context;

namespace tarnwick {

class CanberraSounds : public Sounds {
public:
    explicit CanberraSounds(std::filesystem::path soundDir);
    ~CanberraSounds() override;
    CanberraSounds(const CanberraSounds&) = delete;
    CanberraSounds& operator=(const CanberraSounds&) = delete;

    void play(const std::string& name) override;
    // <data dir>/sounds/<name>.wav, or empty when it is missing.
    std::filesystem::path fileFor(const std::string& name) const;

private:
    std::filesystem::path soundDir_;
    ca_context* context_ = nullptr;
};

// Where the program's own files are: $TARNWICK_DATA_DIR, else ../share/tarnwick beside the
// executable (installed or build tree), else the source tree's data folder.
std::filesystem::path programDataDir();

}  // namespace tarnwick
