#pragma once
// Runs a piece of a test as an unprivileged user, in a child process: root reads every file
// whatever its mode, so "can't read" can only be seen by someone else. The folder `owned` is
// handed to that user first. The child's failures fail the test.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

namespace tarnwick::testing {

inline constexpr uid_t nobodyId = 65534;

inline void chownTree(const std::filesystem::path& root, uid_t id) {
    ::lchown(root.c_str(), id, id);
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        ::lchown(it->path().c_str(), id, id);
}

// Runs body as `nobody` (or as is, when this process is not root). Returns false when the
// switch was impossible; the caller then skips.
inline bool asNobody(const std::filesystem::path& owned, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return true;
    }
    chownTree(owned, nobodyId);
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobodyId, nobodyId, nobodyId) != 0 ||
            ::setresuid(nobodyId, nobodyId, nobodyId) != 0)
            ::_exit(77);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    chownTree(owned, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the part run as an unprivileged user failed";
    return true;
}

}  // namespace tarnwick::testing
