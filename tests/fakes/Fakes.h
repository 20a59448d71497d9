#pragma once
// In-memory stand-ins for the platform services. Each records what it was asked to do.
#include "store/Keychain.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

class MemoryKeychain : public Keychain {
public:
    std::optional<std::string> get() override;
    void set(const std::optional<std::string>& token) override;
    std::optional<std::string> stored;  // exactly as set, untrimmed
    int sets = 0;
};

// A fresh private folder for one test, removed when the test ends. Points XDG_CONFIG_HOME and
// XDG_DATA_HOME into it for the test's lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path configDir() const { return root_ / "config" / "Tarnwick"; }
    std::filesystem::path dataDir() const { return root_ / "data" / "Tarnwick"; }

private:
    std::filesystem::path root_;
    std::optional<std::string> oldConfig_, oldData_;
};

// A loopback port where nothing listens: bound to get a free number, then closed, so a connection
// there is refused at once.
int closedLoopbackPort();

}  // namespace tarnwick::testing
