#pragma once
// The dictation controller: owns a recording from the shortcut press to the final message,
// publishes what the floating control draws, and runs dictations, voice edits, paste-last and
// the exact-words swap. Main thread only; every asynchronous step is a continuation on the
// MainQueue that holds the engine weakly.
#include "cleanup/Cleaner.h"
#include "engine/InsertionQueue.h"
#include "engine/Phase.h"
#include "engine/Recording.h"
#include "engine/Services.h"
#include "insertion/Inserter.h"
#include "platform/Clipboard.h"
#include "platform/MainQueue.h"
#include "platform/Signal.h"
#include "speech/Transcriber.h"
#include "store/HistoryItem.h"
#include "store/Keychain.h"
#include "store/Store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class Engine : public std::enable_shared_from_this<Engine> {
public:
    // Everything the engine talks to. The references must outlive the engine; the
    // transcriber is owned by it.
    struct Services {
        MainQueue& queue;
        std::shared_ptr<Transcriber> transcriber;
        Inserter& inserter;
        Cleaner& cleaner;
        Store& store;
        Keychain& keychain;
        Workspace& workspace;
        AccessibilityTrust& accessibility;
        Sounds& sounds;
        // Where a finished text is left when there is no application to paste into.
        Clipboard& clipboard;
    };

    // The published fields; `changed` names the one that just changed.
    enum class Property { phase, mode, liveText, level, last };

    // Timings the user feels.
    static constexpr Seconds doneMessageTime{5.0};
    static constexpr Seconds errorMessageTime{6.0};
    static constexpr Seconds cleanupLimit{12.0};
    static constexpr Seconds activationWait{0.12};
    static constexpr Seconds undoWait{0.15};
    // The longest recording: a hold key whose release never came (a lost key-up, a desktop
    // command that never sent it) or a forgotten toggle ends here as if stopped.
    static constexpr Seconds longestRecording{15 * 60.0};

    static std::shared_ptr<Engine> create(Services services);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine();

    // Published state. Every change is announced through `changed`, on the main thread.
    const Phase& phase() const { return phase_; }
    Mode mode() const { return mode_; }
    const std::string& liveText() const { return liveText_; }
    float level() const { return level_; }
    const std::optional<HistoryItem>& last() const { return last_; }
    Signal<Property> changed;

    // The rest of the engine's state, read by the shortcut routing and by tests.
    Transcriber& transcriber() { return *services_.transcriber; }
    // When the last shortcut press that started a recording happened; absent before the first.
    std::optional<TimePoint> pressedAt() const { return pressedAt_; }
    // Time since that press; infinite before the first, so a release always counts as long.
    Seconds sincePressed() const;
    const std::optional<RunningApp>& targetApp() const { return targetApp_; }
    const std::optional<std::string>& selection() const { return recording_.selection; }
    bool lastPastedRaw() const { return lastPastedRaw_; }

    // Launch: microphone prompt, then the speech model. When the model is ready the phase
    // returns to idle only if it is still `preparing`: a recording started meanwhile keeps
    // listening and stops as usual. A failed model is shown unless a recording is under way
    // (that one reports its own failure to start).
    void prepare();
    // A key-combination shortcut: start, or stop when listening.
    void press(Mode mode);
    // A hold key went down: start, never stop.
    void holdStart(Mode mode);
    // Menu command or click on the floating control: start a dictation, or stop when listening.
    void toggle();
    void start(Mode mode);
    void stop();
    // The floating control's cancel button: abandon the recording; nothing is cleaned, pasted
    // or recorded. Does nothing unless listening.
    void cancel();
    // Both are ignored while a recording is listening or being processed: their message
    // would replace `listening` and leave that recording impossible to stop. A result that
    // lands after a new recording has started is pasted without a message.
    void pasteLast();
    void swapToExactWords();
    // Shows a result phase and schedules its return to idle (5 s for done, 6 s otherwise).
    void flash(Phase phase);

private:
    explicit Engine(Services services);
    void wire();

    // Callbacks that do nothing once the engine is gone.
    template <typename F>
    auto weakly(F fn);

    void setPhase(Phase phase);
    void setMode(Mode mode);
    void setLiveText(std::string text);
    void setLevel(float level);
    void setLast(HistoryItem item);

    // One recording, from start to transcript.
    void beginCapture(uint64_t session);
    void startTranscriber(uint64_t session);
    void transcriberStarted(uint64_t session, Status status);
    void endCapture(uint64_t session);
    void transcriptArrived(uint64_t session, std::string transcript);
    // The microphone or the sound server failed while listening: the words heard so far go on
    // as if the user had stopped, and the run ends with the reason.
    void captureInterrupted(const TarnwickError& error);

    void runDictation(std::string raw, std::string app);
    void finishDictation(uint64_t session, const std::string& raw, const std::string& app, bool privateMode,
                         Cleaner::Result result);
    void runCommand(std::string instruction, std::string app);
    // Activates the target if needed, then pastes (or leaves the text on the clipboard).
    void deliver(std::string text, std::function<void(Engine&)> then);

    // Everything that touches the clipboard or sends keys goes through the insertion queue.
    using Insertion = std::function<void(Engine&, std::function<void()> finished)>;
    void enqueueInsertion(Insertion op);
    // A result of paste-last or the swap, unless a recording has started meanwhile.
    void flashUnlessBusy(Phase phase);
    // The closing message of a dictation or voice edit run.
    void finishRun(uint64_t session, Phase phase);

    Services services_;

    Phase phase_ = Phase::idle();
    Mode mode_ = Mode::dictate;
    std::string liveText_;
    float level_ = 0;
    std::optional<HistoryItem> last_;

    std::optional<TimePoint> pressedAt_;
    std::optional<RunningApp> targetApp_;
    TimerHandle doneTimer_;
    TimerHandle longestTimer_;  // ends a recording left running
    bool lastPastedRaw_ = false;

    Recording recording_;  // the current one, or the last

    PasteOutcome pasteOutcome_;  // of the last delivery, read by its message (ResultMessage.h)
    InsertionQueue insertions_;
};

}  // namespace tarnwick
