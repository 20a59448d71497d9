#pragma once
// The running applications of the desktop and the trust the program needs to type into them.
// The engine asks; the insertion adapters answer. Both include this, neither includes the other.
#include <optional>
#include <string>

namespace tarnwick {

struct RunningApp {
    std::string identifier;  // stable for the app's lifetime (window id on X11)
    std::string appId;       // the application's identity (WM_CLASS / desktop id)
    std::string name;        // what users call it ("Slack", "Visual Studio Code")
    bool operator==(const RunningApp&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApp> focusedApplication() = 0;
    virtual void activate(const RunningApp& app) = 0;
    virtual bool isActive(const RunningApp& app) = 0;
    // This program's own bundle identifier.
    virtual std::string ownAppId() = 0;
};

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // Whether keys can be typed for the user on this desktop.
    virtual bool isTrusted() = 0;
    // What the user is told when they can't, naming what is missing.
    virtual std::string whyUntrusted() const = 0;
};

}  // namespace tarnwick
