#pragma once
// A recognition session: microphone in, live and final text out. The engine owns one.
// Completions run on the main queue; onText/onLevel may be called on any thread.
#include "platform/Expected.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

class Transcriber {
public:
    using TextHandler = std::function<void(const std::string&)>;  // whole live text
    using LevelHandler = std::function<void(float)>;              // 0…1
    // Capture ended by itself while a session ran (the microphone went away, the sound server
    // failed); called on the main queue. What was heard so far is still delivered by `stop`.
    using InterruptionHandler = std::function<void(const TarnwickError&)>;

    virtual ~Transcriber() = default;
    void setOnText(TextHandler handler) { onText_ = std::move(handler); }
    void setOnLevel(LevelHandler handler) { onLevel_ = std::move(handler); }
    void setOnInterrupted(InterruptionHandler handler) { onInterrupted_ = std::move(handler); }

    // Loads the speech model; idempotent once it has succeeded.
    virtual void prepare(std::function<void(Status)> done) = 0;
    // Opens the microphone and starts recognition with the user's words as hints.
    virtual void start(std::vector<std::string> vocabulary, std::function<void(Status)> done) = 0;
    // Ends capture; `done` gets the final text (possibly empty) once every result is in.
    virtual void stop(std::function<void(std::string)> done) = 0;
    // Aborts the session at once; its text is never delivered.
    virtual void cancel() = 0;

protected:
    TextHandler onText_;
    LevelHandler onLevel_;
    InterruptionHandler onInterrupted_;
};

}  // namespace tarnwick
