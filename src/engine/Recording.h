#pragma once
// The engine's hold on a recording, from the shortcut press to its transcript. Every start or
// cancel moves `session` on, so late answers of an older recording are recognised and dropped.
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick {

struct Recording {
    uint64_t session = 0;

    // The recogniser, for `session`.
    bool stopRequested = false;  // stop() came before the recogniser had started
    bool capturing = false;      // the recogniser runs for `session`

    // The transcriber's start, which may still be answering for an abandoned recording.
    bool startInFlight = false;              // a transcriber.start has not answered yet
    std::optional<uint64_t> waitingToStart;  // a session waiting for that answer

    // An edit's selection, and the words that came before it was read.
    std::optional<std::string> selection;
    bool selectionPending = false;                 // the selection is still being read
    std::optional<std::string> transcriptWaiting;  // the edit's words, waiting for it

    // The recording the microphone or the sound server cut short, and why. Kept past the
    // session: its run may finish after a newer recording has begun.
    std::optional<std::pair<uint64_t, std::string>> interruption;

    // A new recording: nothing heard, nothing selected. Returns its session.
    uint64_t begin() {
        stopRequested = false;
        capturing = false;
        selection.reset();
        selectionPending = false;
        transcriptWaiting.reset();
        return ++session;
    }

    // Every late answer of the current recording is dropped from now on.
    void abandon() {
        ++session;
        capturing = false;
        stopRequested = false;
    }

    bool isCurrent(uint64_t s) const { return s == session; }

    void interrupt(std::string reason) { interruption.emplace(session, std::move(reason)); }
    std::optional<std::string> interruptionOf(uint64_t s) const {
        if (interruption && interruption->first == s) return interruption->second;
        return std::nullopt;
    }
};

}  // namespace tarnwick
