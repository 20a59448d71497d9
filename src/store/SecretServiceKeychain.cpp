/*
 * Reads, replaces and deletes one secret through libsecret's blocking calls, each given a
 * cancellable that a timer thread triggers when the time limit passes. The service and account
 * attributes identify the item, so the three operations must pass the same pair. Errors are freed
 * without being reported: a failed lookup looks like an absent secret.
 */
#include "store/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick {

namespace {

// Static because libsecret receives a pointer to it; the entry with a null name ends the attribute
// list.
const SecretSchema* schema() {
    // Generic password items, matched by their attributes alone.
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

constexpr const char* service = "Tarnwick";

// A cancellable that cancels itself when the deadline passes.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        // Started in the constructor body, once the mutex, condition and flag it uses exist.
        timer_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, limit, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
        });
    }
    // The flag is set under the mutex so the timer can't miss it between its check and its wait.
    // The join comes before the unref because the timer may still be cancelling the object.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        timer_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    std::thread timer_;
};

void clearError(GError*& error) {
    if (error) g_error_free(error);
    error = nullptr;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds deadline, std::string account, std::string label)
    : deadline_(deadline), account_(std::move(account)), label_(std::move(label)) {}

// Shares the service name with the session item; the different account keeps the two secrets
// apart.
std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::modelKey() {
    return std::make_shared<SecretServiceKeychain>(std::chrono::milliseconds(2000), "modelKey", "Tarnwick model API key");
}

std::optional<std::string> SecretServiceKeychain::get() {
    Deadline deadline(deadline_);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), deadline.get(), &error, "service", service, "account",
                                                            account_.c_str(), nullptr);
    clearError(error);
    // Null covers both no such item and a failed or cancelled call.
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::optional<std::string> token;
    if (data && g_utf8_validate(data, static_cast<gssize>(length), nullptr)) {
        std::string text(data, length);
        auto ws = " \t\n\r\v\f";
        auto b = text.find_first_not_of(ws);
        // For "  abc\n" the first kept index is 2 and the last is 4, giving length 3. Text made
        // only of white space leaves the token empty.
        if (b != std::string::npos) token = text.substr(b, text.find_last_not_of(ws) - b + 1);
    }
    // data points into value, so this must follow the copy into token.
    secret_value_unref(value);
    return token;
}

void SecretServiceKeychain::set(const std::optional<std::string>& token) {
    {
        // The inner scope ends this timer before storing begins, and storing gets a full limit of
        // its own. With the default 2000 ms, set can therefore take about 4000 ms.
        Deadline deadline(deadline_);
        GError* error = nullptr;
        secret_password_clear_sync(schema(), deadline.get(), &error, "service", service, "account", account_.c_str(),
                                   nullptr);
        clearError(error);
    }
    // A missing or empty token makes the call a plain delete.
    if (!token || token->empty()) return;
    Deadline deadline(deadline_);
    GError* error = nullptr;
    SecretValue* value = secret_value_new(token->data(), static_cast<gssize>(token->size()), "text/plain");
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), value, deadline.get(), &error,
                                      "service", service, "account", account_.c_str(), nullptr);
    secret_value_unref(value);
    clearError(error);
}

}  // namespace tarnwick
