// The keychain on a real Secret Service (GNOME Keyring in the test desktop's own D-Bus session).
#include "store/SecretServiceKeychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

namespace tarnwick {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Items with our attributes, counted directly through libsecret.
int storedItems() {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error,
                                               "service", "Tarnwick", "account", "session", nullptr);
    if (error) g_error_free(error);
    int n = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

void storeRaw(const std::string& bytes) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error, "service",
                                      "Tarnwick", "account", "session", nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr) << error->message;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TARNWICK_TEST_SERVICES")) GTEST_SKIP() << "needs scripts/test-services";
        ASSERT_TRUE(std::getenv("TARNWICK_TEST_KEYRING")) << "the test desktop has no Secret Service";
        keychain.set(std::nullopt);
    }
    void TearDown() override {
        if (std::getenv("TARNWICK_TEST_KEYRING")) keychain.set(std::nullopt);
    }
    SecretServiceKeychain keychain;
};

TEST_F(SecretServiceKeychainTest, StoresOneItemAndReadsItBack) {
    keychain.set("first-token");
    EXPECT_EQ(keychain.get(), "first-token");
    keychain.set("second-token");
    EXPECT_EQ(keychain.get(), "second-token");
    EXPECT_EQ(storedItems(), 1);
}

TEST_F(SecretServiceKeychainTest, NothingOrEmptyClears) {
    for (const std::optional<std::string>& clear : {std::optional<std::string>(), std::optional<std::string>("")}) {
        keychain.set("tok");
        ASSERT_EQ(storedItems(), 1);
        keychain.set(clear);
        EXPECT_EQ(keychain.get(), std::nullopt);
        EXPECT_EQ(storedItems(), 0);
    }
}

TEST_F(SecretServiceKeychainTest, ReadingTrimsAndRejectsWhatIsNoToken) {
    struct Case {
        std::string stored;
        std::optional<std::string> read;
    } cases[] = {
        {"tok\n", "tok"},
        {"  tok \r\n", "tok"},
        {"   ", std::nullopt},
        {"\n\t", std::nullopt},
        {std::string("bad\xFF\xFE", 5), std::nullopt},
        {"t\xC3\xA9st", "t\xC3\xA9st"},
    };
    for (const auto& c : cases) {
        keychain.set(std::nullopt);
        storeRaw(c.stored);
        EXPECT_EQ(keychain.get(), c.read) << c.stored;
    }
    // Stored exactly as given: the trimming is the reader's.
    keychain.set("tok\n");
    GError* error = nullptr;
    SecretValue* raw =
        secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", "Tarnwick", "account", "session", nullptr);
    ASSERT_NE(raw, nullptr);
    gsize length = 0;
    EXPECT_EQ(std::string(secret_value_get(raw, &length), 4), "tok\n");
    EXPECT_EQ(length, 4u);
    secret_value_unref(raw);
}

// Runs in a fresh process, so libsecret has no connection cached yet.
class UnreachableKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        dir = std::filesystem::temp_directory_path() / ("tarnwick-bus-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(UnreachableKeyringTest, NoBusReadsAsSignedOut) {
    auto socket = (dir / "none").string();
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
            SecretServiceKeychain keychain;
            keychain.set("tok");
            std::_Exit(keychain.get() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UnreachableKeyringTest, ABusThatNeverAnswersIsGivenUpAfterTheDeadline) {
    auto path = (dir / "silent").string();
    EXPECT_EXIT(
        {
            // Accepts connections and never says a word.
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) std::_Exit(3);
            std::thread([fd] {
                for (;;) ::accept(fd, nullptr, nullptr);
            }).detach();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
            SecretServiceKeychain keychain(std::chrono::milliseconds(500));
            auto began = std::chrono::steady_clock::now();
            auto token = keychain.get();
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            std::cerr << "[ figure ] a silent bus was given up after " << took << " s\n";
            std::_Exit(token ? 1 : took < 10 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnwick
