// An installed copy works on its own: `make install` into a scratch prefix, and the Debian
// package unpacked into a scratch root, each run from there.
#include "fakes/Fakes.h"
#include "fakes/Program.h"
#include "speech/GeneratedWhisperModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// What an installation under `prefix` must hold.
void expectInstalledFiles(const fs::path& prefix) {
    const char* files[] = {
        "bin/tarnwick",
        "bin/tarnwick-cli",
        "libexec/tarnwick-desktop",
        "share/applications/tarnwick.desktop",
        "share/icons/hicolor/scalable/apps/tarnwick.svg",
        "share/icons/hicolor/symbolic/apps/tarnwick-symbolic.svg",
        "share/tarnwick/icons/tarnwick-tray.svg",
        "share/tarnwick/sounds/start.wav",
        "share/tarnwick/sounds/stop.wav",
        "share/metainfo/tarnwick.metainfo.xml",
        "share/man/man1/tarnwick-cli.1.gz",
        "share/man/man1/tarnwick.1.gz",
        // whisper.cpp for every x86-64 processor: the baseline's code and the fastest kernels.
        "lib/tarnwick/libggml-cpu-x64.so",
        "lib/tarnwick/libggml-cpu-haswell.so",
    };
    for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
    // Nothing of the test tooling is installed.
    EXPECT_FALSE(fs::exists(prefix / "bin/tarnwick-test-server"));
}

void expectProgramsRun(const fs::path& prefix) {
    auto version = runProgram((prefix / "bin/tarnwick-cli").string(), {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "tarnwick " TARNWICK_PROJECT_VERSION "\n");
    auto help = runProgram((prefix / "bin/tarnwick").string(), {"--help"}, {}, {"DISPLAY="});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: tarnwick", 0), 0u) << help.out;
    // Without options the command hands over to the installed desktop program, which loads
    // and then stops for want of a desktop session.
    auto start =
        runProgram((prefix / "bin/tarnwick").string(), {}, {}, {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="});
    EXPECT_EQ(start.status, 1) << start.err;
    EXPECT_NE(start.err.find("no desktop session found"), std::string::npos) << start.err;
}

TEST(Install, MakeInstallIntoAScratchPrefix) {
    TempHome scratch;
    fs::path prefix = scratch.root() / "usr";
    auto install = runProgram("cmake", {"--install", TARNWICK_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    expectInstalledFiles(prefix);
    expectProgramsRun(prefix);
}

// The Debian package of the build, made in `scratch`; empty when cpack failed.
fs::path makePackage(const TempHome& scratch) {
    fs::path out = scratch.root() / "package";
    // The build folder and the file name are one argument, joined by the compiler.
    auto pack = runProgram("cpack", {"-G", "DEB", "--config",
                                     TARNWICK_BUILD_DIR "/CPackConfig.cmake",  // NOLINT(bugprone-suspicious-missing-comma)
                                     "-B", out.string()});
    EXPECT_EQ(pack.status, 0) << pack.out << pack.err;
    if (pack.status != 0 || !fs::exists(out)) return {};
    for (const auto& e : fs::directory_iterator(out))
        if (e.path().extension() == ".deb") return e.path();
    ADD_FAILURE() << "no package in " << pack.out;
    return {};
}

bool processorHas(const std::string& flag) {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("flags", 0) == 0) return (line + " ").find(" " + flag + " ") != std::string::npos;
    return false;
}

TEST(Install, DebianPackageUnpacksAndRuns) {
    TempHome scratch;
    const fs::path deb = makePackage(scratch);
    ASSERT_FALSE(deb.empty());

    auto depends = runProgram("dpkg-deb", {"--field", deb.string(), "Depends"});
    EXPECT_EQ(depends.status, 0);
    for (const char* needed : {"libqt6widgets6", "libpocketsphinx3", "libsecret-1-0", "pocketsphinx-en-us"})
        EXPECT_NE(depends.out.find(needed), std::string::npos) << needed << " in " << depends.out;

    fs::path root = scratch.root() / "root";
    auto unpack = runProgram("dpkg-deb", {"-x", deb.string(), root.string()});
    ASSERT_EQ(unpack.status, 0) << unpack.err;
    expectInstalledFiles(root / "usr");
    expectProgramsRun(root / "usr");
}

TEST(Install, ThePackagedWhisperRunsOnAnOlderProcessor) {
    // A processor of 2008 (SSE4.2, no AVX), emulated: the build's own tarnwick-cli, made for this
    // machine's processor, dies there on an instruction it lacks; the packaged one recognizes.
    if (runProgram("qemu-x86_64", {"-version"}).status != 0) GTEST_SKIP() << "qemu-user is not installed";
    const std::string clip = "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav";
    if (!fs::exists(clip)) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    TempHome scratch;
    const fs::path deb = makePackage(scratch);
    ASSERT_FALSE(deb.empty());
    const fs::path root = scratch.root() / "root";
    ASSERT_EQ(runProgram("dpkg-deb", {"-x", deb.string(), root.string()}).status, 0);
    const fs::path model = scratch.root() / "model.bin";
    writeWhisperModel(model, WhisperModelShape{});
    const std::vector<std::string> transcribe = {"transcribe", "--engine", "whisper", "--model", model.string(), clip};
    auto older = [&](const std::string& program) {
        std::vector<std::string> args = {"-cpu", "Nehalem", program};
        args.insert(args.end(), transcribe.begin(), transcribe.end());
        // Set, so the program does not start itself again to set it: qemu-user would run that
        // second program on the real processor.
        return runProgram("qemu-x86_64", args, {}, {"OMP_WAIT_POLICY=PASSIVE"});
    };

    const std::string native = TARNWICK_BIN_DIR "/tarnwick-cli";
    auto here = runProgram(native, transcribe);
    ASSERT_EQ(here.status, 0) << here.err;
    if (processorHas("avx")) {
        auto dies = older(native);
        EXPECT_NE(dies.status, 0) << "the native build ran on the older processor";
        EXPECT_NE(dies.err.find("Illegal instruction"), std::string::npos) << dies.err;
    }
    for (const char* copy : {"usr/bin/tarnwick-cli"}) {
        auto works = older((root / copy).string());
        EXPECT_EQ(works.status, 0) << works.err;
        EXPECT_EQ(works.err.find("instead"), std::string::npos) << works.err;  // Whisper, not the fallback
        EXPECT_FALSE(works.out.empty());
        EXPECT_EQ(works.out.back(), '\n');
    }
}

}  // namespace
}  // namespace tarnwick::testing
