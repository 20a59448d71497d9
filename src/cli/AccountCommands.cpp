// `signin`, `signout`, `account` and `edit`: the account and the server from the command line,
// with the token in the desktop's keyring exactly as the desktop program keeps it. `edit` and
// `clean --polish` go to the provider chosen in Settings (or with `ai use`).
#include "cli/AccountCommands.h"
#include "account/Account.h"
#include "account/Background.h"
#include "account/CurlTransport.h"
#include "cleanup/ModelCleaner.h"
#include "cleanup/ServerCleaner.h"
#include "cli/Cli.h"
#include "platform/ManualQueue.h"
#include "platform/Trim.h"
#include "store/SecretServiceKeychain.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

namespace tarnwick::cli {

namespace {

// Longer than the slowest request's time-out, so a wait never gives up before the request does.
constexpr Seconds waitLimit{40};

// The services the account needs, as the desktop program sets them up.
struct Session {
    // Serves as the main queue in a program without an event loop: callbacks posted to it are
    // worked off while a command waits on it or drains it.
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    Defaults defaults;
    std::shared_ptr<Account> account;
    std::shared_ptr<Keychain> modelKey = SecretServiceKeychain::modelKey();
    // Holds references to `defaults` and the key store, so it must stay declared after both.
    ModelSettings modelSettings{defaults, *modelKey};

    // The shared queue, keyring and transport are installed before the account is created, so that
    // it finds them in place.
    Session() {
        MainQueue::setShared(queue);
        Keychain::setShared(std::make_shared<SecretServiceKeychain>());
        HttpTransport::setShared(std::make_shared<CurlTransport>());
        account = std::make_shared<Account>(defaults);
        Account::setShared(account);
    }
    // Background work is stopped first, while the members it may use still exist; then the shared
    // account is withdrawn.
    ~Session() {
        Background::stopAll();
        Account::setShared(nullptr);
    }
    // Commands start a request whose callback sets a local variable, then wait here until `done`
    // sees it. A time-out becomes a Failure, so code after a wait can rely on the result being
    // there.
    void wait(const std::function<bool()>& done) {
        if (!queue->waitUntil(done, waitLimit)) throw Failure("the server did not answer in time");
    }
};

// At file level because a signal handler gets no argument but the signal number.
struct termios savedTerminal;
// The type C++ allows a signal handler to share with the code it interrupts.
volatile std::sig_atomic_t echoOff = 0;

// Puts the terminal back before the process ends, since the shell would otherwise be left without
// echo. It calls only functions POSIX permits in a handler, and _Exit skips destructors. The
// status follows the shell convention: SIGINT, 2, gives 130.
void restoreEcho(int signal) {
    if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::_Exit(128 + signal);
}

}  // namespace

// From the terminal without echo, or the first line of standard input when it is not one.
std::string readSecret(const std::string& prompt) {
    std::string password;
    if (::isatty(STDIN_FILENO)) {
        // The prompt goes to standard error so that redirected output holds only results.
        std::cerr << prompt << ": " << std::flush;
        // savedTerminal must be filled before the handlers are installed, as they write it back.
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) throw Failure("can't read from the terminal");
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The handlers go in before echo is turned off, so an interrupt at any point while it is
        // off restores it.
        auto oldInt = std::signal(SIGINT, restoreEcho);
        auto oldTerm = std::signal(SIGTERM, restoreEcho);
        // Set just before the change: restoring settings that haven't changed yet does no harm,
        // while the reverse order would leave a gap. TCSAFLUSH also throws away what was typed
        // before the prompt.
        echoOff = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::getline(std::cin, password);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        // Cleared only once the terminal is restored, for the same reason.
        echoOff = 0;
        std::signal(SIGINT, oldInt);
        std::signal(SIGTERM, oldTerm);
        // The user's Enter was not echoed, so the line is ended here.
        std::cerr << "\n";
    } else {
        std::getline(std::cin, password);
    }
    // getline removes only the line feed, so piped input with CRLF endings leaves a carriage
    // return: "abc\r" becomes "abc". At end of input the result is empty, which callers must
    // check.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

// All input is checked and the password read before a Session exists, so a usage error starts no
// services.
int signinCommand(std::vector<std::string>& args) {
    auto positional = Args(args).positional();
    if (positional.size() != 1) throw UsageError("needs exactly one email address (the password is asked for)");
    std::string email(trim(positional[0], " \t"));
    if (email.empty() || !isValidUtf8(email)) throw UsageError("needs an email address");
    std::string password = readSecret("Password");
    if (password.empty()) throw Failure("no password given");
    if (!isValidUtf8(password)) throw Failure("the password is not valid UTF-8");

    Session session;
    // Two layers: the optional says whether the callback has run, and the Status inside holds an
    // error if the sign-in failed.
    std::optional<Status> result;
    session.account->signIn(email, password, [&](Status status) { result = status; });
    session.wait([&] { return result.has_value(); });
    if (*result) throw Failure((*result)->description());
    const auto& account = *session.account;
    std::cout << "Signed in as " << account.email().value_or(email);
    if (account.name()) std::cout << " (" << *account.name() << ")";
    std::cout << "\n";
    return exitOk;
}

int signoutCommand(std::vector<std::string>& args) {
    if (!Args(args).positional().empty()) throw UsageError("takes no arguments");
    Session session;
    session.account->signOut();
    // Give the server's logout its chance before the program ends; its outcome doesn't matter.
    // It posts nothing when done, so the wait is on the task itself, not on the queue.
    session.queue->drain();
    Background::waitUntilIdle(waitLimit);
    // The stored email and name are removed through Defaults, so a failed save is reported even
    // though the sign-out itself went through.
    if (const auto& error = session.defaults.saveError())
        throw Failure("signed out of the server, but " + *error + "; the account's email and name are still there");
    std::cout << "Signed out.\n";
    return exitOk;
}

int accountCommand(std::vector<std::string>& args) {
    if (!Args(args).positional().empty()) throw UsageError("takes no arguments");
    Session session;
    bool refreshed = false, checked = false;
    // The steps run one after the other, each with its own wait, so the lines below print what
    // both have left behind.
    session.account->refresh([&] { refreshed = true; });
    session.wait([&] { return refreshed; });
    session.account->checkForUpdate([&] { checked = true; });
    session.wait([&] { return checked; });

    const auto& account = *session.account;
    // Read from the keyring after the refresh, so it shows whether a token is still there now.
    bool signedIn = Keychain::shared().get().has_value();
    std::cout << "Signed in: " << (signedIn ? "yes" : "no") << "\n";
    std::cout << "Email: " << account.email().value_or("-") << "\n";
    std::cout << "Name: " << account.name().value_or("-") << "\n";
    std::cout << "Server: " << Account::server() << "\n";
    std::cout << "Version: " << Account::runningVersion() << "\n";
    if (account.updateAvailable())
        std::cout << "Update available (" << *account.updateAvailable() << "): " << Account::url("download") << "\n";
    else std::cout << "Update: none available\n";
    return exitOk;
}

int editCommand(std::vector<std::string>& args) {
    Args a(args);
    std::optional<std::string> instruction, selection;
    std::string app = "Terminal";
    while (!a.done()) {
        // Options may come in any order. The first argument that is none of them ends the loop,
        // and the check below then refuses what is left.
        if (auto v = a.option("--instruction")) instruction = v;
        else if (auto v = a.option("--selection")) selection = v;
        else if (auto v = a.option("--app")) app = *v;
        else break;
    }
    if (!a.positional().empty()) throw UsageError("takes no positional arguments");
    if (!instruction || instruction->empty()) throw UsageError("needs --instruction TEXT");
    for (const auto* s : {&*instruction, &app})
        if (!isValidUtf8(*s)) throw Failure("input is not valid UTF-8");
    if (selection && !isValidUtf8(*selection)) throw Failure("input is not valid UTF-8");

    // Declared before the cleaners, so it is destroyed after them: they refer to its account and
    // settings.
    Session session;
    ServerCleaner server([&session] { session.account->signOut(); });
    ProviderCleaner cleaner(session.modelSettings, server);
    // Empty until the callback runs; the Expected inside then tells success from failure.
    std::optional<Expected<std::string>> result;
    cleaner.command(*instruction, selection, app, [&](Expected<std::string> r) { result.emplace(std::move(r)); });
    session.wait([&] { return result.has_value(); });
    if (!result->ok()) throw Failure(result->error().description());
    std::cout << result->value() << "\n";
    return exitOk;
}

Cleaner::Result polishedClean(const std::string& text, const Cleaner::Context& context) {
    Session session;
    ServerCleaner server([&session] { session.account->signOut(); });
    ProviderCleaner cleaner(session.modelSettings, server);
    std::optional<Cleaner::Result> result;
    // `false` is private mode, and the empty stop token never asks to stop.
    cleaner.clean(text, context, false, {}, [&](Cleaner::Result r) { result.emplace(std::move(r)); });
    // There is no error branch after this: a Result holds text whether or not the polish worked,
    // and a time-out throws from the wait.
    session.wait([&] { return result.has_value(); });
    if (result->note) std::cerr << *result->note << "\n";
    return *result;
}

}  // namespace tarnwick::cli
