// How long naming the focused application takes: reading every desktop entry once, then
// matching a window's class against them (done at every dictation start). Runs over this
// machine's folders plus 600 made-up entries, about what a full desktop installs.
#include "insertion/DesktopEntries.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tarnwick;
using Ms = std::chrono::duration<double, std::milli>;

int main() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    std::filesystem::path made = pattern;
    const int count = 600;
    for (int i = 0; i < count; ++i) {
        std::ofstream(made / ("org.example.App" + std::to_string(i) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Application " << i << "\nName[de]=Anwendung " << i
            << "\nExec=/usr/bin/app" << i << " %U\n"
            << (i % 2 ? "StartupWMClass=App" + std::to_string(i) + "\n" : "")
            << "Categories=Utility;\n[Desktop Action new]\nName=New\nExec=app" << i << " --new\n";
    }
    auto folders = DesktopEntries::standardFolders();
    folders.push_back(made);
    DesktopEntries entries(folders);

    auto start = std::chrono::steady_clock::now();
    entries.reload();
    double load = Ms(std::chrono::steady_clock::now() - start).count();

    // By StartupWMClass, by Exec program (near the end of the list), and a window no entry names.
    const char* windows[][2] = {{"app599", "App599"}, {"app598", "App598"}, {"nothing", "Nothing"}};
    const int rounds = 300;
    int found = 0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        for (auto& w : windows) found += entries.match(w[0], w[1], w[0]).has_value();
    double match = Ms(std::chrono::steady_clock::now() - start).count() / (rounds * 3);

    std::printf(
        "desktop entries (%d made up + this machine's): load %.2f ms, match %.3f ms per window "
        "(%d of %d named)\n",
        count, load, match, found, rounds * 3);
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
    return 0;
}
