#pragma once
// The desktop services the engine calls besides speech, insertion, cleanup and storage.
// Real implementations live with the X11 adapters and the desktop program; tests use fakes.
#include <optional>
#include <string>

namespace tarnwick {

struct RunningApp {
    std::string identifier;        // stable for the app's lifetime (window id on X11)
    std::string bundleIdentifier;  // the application's identity (WM_CLASS / desktop id)
    std::string name;              // what users call it ("Slack", "Visual Studio Code")
    bool operator==(const RunningApp&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    virtual void activate(const RunningApp& app) = 0;
    virtual bool isActive(const RunningApp& app) = 0;
    // This program's own bundle identifier.
    virtual std::string ownBundleIdentifier() = 0;
    // Microphone access prompt; a no-op where the platform has none.
    virtual void requestMicrophoneAccess() = 0;
};

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isTrusted(bool prompt) = 0;
};

class Sounds {
public:
    virtual ~Sounds() = default;
    virtual void play(const std::string& name) = 0;  // "Tink", "Pop"
};

// Where a finished text goes when there is no application to paste into: it is left on the
// clipboard for the user to paste where they like.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the clipboard and sets `text` as its only (plain text) content.
    virtual void setString(const std::string& text) = 0;
};

}  // namespace tarnwick
