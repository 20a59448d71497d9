#pragma once
// Stand-ins for everything the engine talks to, all on one manual queue with virtual time, plus
// a harness that builds an engine over them and a real Store in a private folder. Every fake
// writes what it was asked to do into one shared log, so tests can check the order of steps.
#include "engine/Engine.h"
#include "fakes/FakeClipboard.h"
#include "fakes/Fakes.h"
#include "platform/ManualQueue.h"
#include "store/Defaults.h"
#include "store/Store.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

using Log = std::vector<std::string>;

// Runs fn on the queue after `delay`; at once (on the next drain) for zero. nullopt: never,
// the caller keeps the callback to finish it by hand.
inline void schedule(MainQueue& queue, std::optional<Seconds> delay, std::function<void()> fn) {
    if (!delay) return;
    if (*delay <= Seconds(0)) queue.post(std::move(fn));
    else queue.after(*delay, std::move(fn));
}

class FakeTranscriber : public Transcriber {
public:
    enum class State { idle, starting, running, stopping };

    FakeTranscriber(MainQueue& queue, Log& log) : queue_(queue), log_(log) {}

    // Behaviour.
    Status prepareResult;
    std::optional<Seconds> prepareDelay = Seconds(0);
    Status startResult;
    std::optional<Seconds> startDelay = Seconds(0);
    std::string transcript = "hello world";
    std::optional<Seconds> stopDelay = Seconds(0);

    // What happened.
    State state = State::idle;
    int overlaps = 0;  // start while a session was starting, running or stopping
    int badStops = 0;  // stop while not running
    int starts = 0, stops = 0, cancels = 0;
    std::vector<std::vector<std::string>> vocabularies;
    std::function<void(Status)> heldPrepare, heldStart;
    std::function<void(std::string)> heldStop;

    void prepare(std::function<void(Status)> done) override {
        log_.push_back("prepare");
        heldPrepare = [done](Status s) { done(std::move(s)); };
        schedule(queue_, prepareDelay, [done, s = prepareResult] { done(s); });
    }

    void start(std::vector<std::string> vocabulary, std::function<void(Status)> done) override {
        log_.push_back("start");
        ++starts;
        if (state != State::idle) ++overlaps;
        state = State::starting;
        vocabularies.push_back(std::move(vocabulary));
        heldStart = [this, done](Status s) {
            if (state == State::starting) state = s ? State::idle : State::running;
            done(std::move(s));
        };
        schedule(queue_, startDelay, [held = heldStart, s = startResult] { held(s); });
    }

    void stop(std::function<void(std::string)> done) override {
        log_.push_back("stop");
        ++stops;
        if (state != State::running) ++badStops;
        state = State::stopping;
        auto generation = generation_;
        heldStop = [this, done, generation](std::string text) {
            if (generation != generation_) return;  // cancelled meanwhile: never delivered
            state = State::idle;
            done(std::move(text));
        };
        schedule(queue_, stopDelay, [held = heldStop, t = transcript] { held(t); });
    }

    void cancel() override {
        log_.push_back("cancel");
        ++cancels;
        ++generation_;
        if (state != State::starting) state = State::idle;
    }

    void say(const std::string& text) { onText_(text); }
    void hear(float level) { onLevel_(level); }
    // Capture ends by itself (as LiveTranscriber reports it, on the main queue).
    void lose(const std::string& why) { onInterrupted_(TarnwickError{why}); }

private:
    MainQueue& queue_;
    Log& log_;
    int generation_ = 0;
};

class FakeInserter : public Inserter {
public:
    FakeInserter(MainQueue& queue, Log& log) : queue_(queue), log_(log) {}

    std::optional<std::string> selection;
    std::optional<Seconds> selectionDelay = Seconds(0);
    Seconds pasteTime{0};
    std::function<void(const std::string&)> onPaste;  // called as a paste begins
    bool types = true;                                // false: a desktop where nothing can type for the user

    std::vector<std::string> pasted;
    std::vector<Chord> keys;
    int selectionReads = 0;
    int busy = 0, overlaps = 0;  // insertions in flight; starts while another was in flight

    bool typesForTheUser() const override { return types; }
    void paste(std::string text, std::function<void()> done) override {
        log_.push_back("paste:" + text);
        pasted.push_back(text);
        if (onPaste) onPaste(text);
        begin();
        schedule(queue_, pasteTime, [this, done] {
            --busy;
            done();
        });
    }

    void selectedText(std::function<void(std::optional<std::string>)> done) override {
        log_.push_back("selectedText");
        ++selectionReads;
        begin();
        schedule(queue_, selectionDelay, [this, done, s = selection] {
            --busy;
            done(s);
        });
    }

    // What each undo was told it takes back; the chord itself is the default one.
    std::vector<std::string> undone;
    // When set, the undo is refused with this reason (a terminal the paste can't be erased in).
    std::optional<std::string> undoRefusal;
    PasteOutcome outcome;  // how every paste ends
    PasteOutcome lastPaste() const override { return outcome; }
    std::optional<std::string> undoPaste(const std::string& pasted) override {
        undone.push_back(pasted);
        if (undoRefusal) return undoRefusal;
        return Inserter::undoPaste(pasted);
    }

    void key(const Chord& chord) override {
        log_.push_back("key:" + chord.label());
        keys.push_back(chord);
        if (busy > 0) ++overlaps;
    }

private:
    void begin() {
        if (busy > 0) ++overlaps;
        ++busy;
    }
    MainQueue& queue_;
    Log& log_;
};

class FakeCleaner : public Cleaner {
public:
    struct CleanCall {
        std::string text;
        Context context;
        bool privateMode;
        std::stop_token stop;
    };
    struct CommandCall {
        std::string instruction;
        std::optional<std::string> selection;
        std::string app;
    };

    FakeCleaner(MainQueue& queue, Log& log) : queue_(queue), log_(log) {}

    Result cleanResult{"Hello world.", true, std::nullopt};
    std::optional<Seconds> cleanDelay = Seconds(0);
    bool honourStop = true;  // false: a late answer is delivered anyway
    Expected<std::string> commandAnswer = std::string("Answer");
    std::optional<Seconds> commandDelay = Seconds(0);

    std::vector<CleanCall> cleans;
    std::vector<CommandCall> commands;
    // As the user's own model answers: no sign-in needed, private mode as allowed.
    bool needsSignIn = true;
    bool inPrivateMode = false;
    bool editNeedsSignIn() override { return needsSignIn; }
    bool allowedInPrivateMode() override { return inPrivateMode; }

    void clean(std::string text, Context context, bool privateMode, std::stop_token stop,
               std::function<void(Result)> done) override {
        log_.push_back("clean:" + text);
        cleans.push_back({text, context, privateMode, stop});
        schedule(queue_, cleanDelay, [this, stop, done, r = cleanResult] {
            if (honourStop && stop.stop_requested()) return;
            done(r);
        });
    }

    void command(std::string instruction, std::optional<std::string> selection, std::string app,
                 std::function<void(Expected<std::string>)> done) override {
        log_.push_back("command:" + instruction);
        commands.push_back({instruction, selection, app});
        schedule(queue_, commandDelay, [done, a = commandAnswer] { done(a); });
    }

private:
    MainQueue& queue_;
    Log& log_;
};

class FakeWorkspace : public Workspace {
public:
    explicit FakeWorkspace(Log& log) : log_(log) {}

    std::optional<RunningApp> frontmost = RunningApp{"0x1", "slack", "Slack"};
    std::optional<RunningApp> active = frontmost;
    std::string own = "tarnwick";

    std::optional<RunningApp> focusedApplication() override { return frontmost; }
    void activate(const RunningApp& app) override {
        log_.push_back("activate:" + app.name);
        active = app;
    }
    bool isActive(const RunningApp& app) override { return active && active->identifier == app.identifier; }
    std::string ownAppId() override { return own; }

private:
    Log& log_;
};

class FakeTrust : public AccessibilityTrust {
public:
    explicit FakeTrust(Log& log) : log_(log) {}
    bool trusted = true;
    int checks = 0;
    bool isTrusted() override {
        log_.push_back("trust");
        ++checks;
        return trusted;
    }
    std::string whyUntrusted() const override {
        return "Tarnwick can't type here: the X server doesn't offer XTest. Log in to an X11 session, then try again.";
    }

private:
    Log& log_;
};

class FakeSounds : public Sounds {
public:
    explicit FakeSounds(Log& log) : log_(log) {}
    std::vector<std::string> played;
    void play(const std::string& name) override {
        log_.push_back("sound:" + name);
        played.push_back(name);
    }

private:
    Log& log_;
};

// An engine over the fakes and a real Store in a private folder. Destroyed engine first.
struct Harness {
    TempHome home;
    ManualQueue queue;
    NotificationCenter notifications{queue};
    Defaults defaults;
    Store store{defaults, notifications, home.dataDir()};
    MemoryKeychain keychain;
    Log log;
    FakeInserter inserter{queue, log};
    FakeCleaner cleaner{queue, log};
    FakeWorkspace workspace{log};
    FakeTrust trust{log};
    FakeSounds sounds{log};
    FakeClipboard clipboard;  // where a text goes when there is no application to paste into
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(queue, log);
    std::shared_ptr<Engine> engine;
    std::vector<Phase> phases;  // every published phase, in order
    Subscription watch;

    Harness() {
        keychain.stored = "token";
        engine =
            Engine::create({queue, transcriber, inserter, cleaner, store, keychain, workspace, trust, sounds, clipboard});
        watch = engine->changed.connect([this](Engine::Property p) {
            if (p == Engine::Property::phase) phases.push_back(engine->phase());
        });
    }

    const Phase& phase() const { return engine->phase(); }
    void settle() { queue.drain(); }
    // A microsecond over, so sums of decimal steps never fall short of a timer by rounding.
    void advance(double seconds) { queue.advance(Seconds(seconds + 1e-6)); }

    // A whole recording: start, let the recogniser start, stop, and let the run finish.
    void record(Mode mode, std::string transcript = "hello world") {
        engine->press(mode);
        settle();
        transcriber->transcript = std::move(transcript);
        engine->press(mode);
        settle();
    }
};

}  // namespace tarnwick::testing
