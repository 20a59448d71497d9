#include "engine/Engine.h"

#include "engine/ResultMessage.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tarnwick {

namespace {

constexpr const char* signInToEdit = "Sign in (Settings) to edit by voice.";
constexpr const char* speechModelPrefix = "Speech model: ";
constexpr const char* nothingCaught = "Didn't catch anything.";
constexpr const char* polishing = "Polishing\u2026";
constexpr const char* workingOnIt = "Working on it\u2026";
constexpr const char* slowConnection = "Slow connection \u00B7 on-device cleanup";
constexpr const char* editNeedsAI = "Edit by voice needs AI: turn off Private mode.";
constexpr const char* nothingToPaste = "Nothing to paste yet.";
constexpr const char* nothingToSwap = "Nothing to swap.";

// The words as recognised, without the markers snippet expansion may have left in them.
std::string exactWords(std::string_view raw) { return withoutSnippetMarkers(raw); }

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

}  // namespace

std::string_view rawValue(Phase::Kind kind) {
    switch (kind) {
        case Phase::Kind::idle: return "idle";
        case Phase::Kind::preparing: return "preparing";
        case Phase::Kind::listening: return "listening";
        case Phase::Kind::working: return "working";
        case Phase::Kind::done: return "done";
        case Phase::Kind::error: return "error";
    }
    return "idle";
}

std::string Phase::describe() const {
    std::string out(rawValue(kind));
    if (kind == Kind::working || kind == Kind::done || kind == Kind::error) out += "(" + message + ")";
    return out;
}

std::string_view rawValue(Mode mode) { return mode == Mode::command ? "command" : "dictate"; }

// ---------------------------------------------------------------------------------------------

template <typename F>
auto Engine::weakly(F fn) {
    return [weak = weak_from_this(), fn = std::move(fn)](auto&&... args) mutable {
        if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
    };
}

Engine::Engine(Services services) : services_(std::move(services)), insertions_(services_.queue) {
    if (!services_.transcriber) throw std::invalid_argument("Engine needs a transcriber");
}

Engine::~Engine() {
    doneTimer_.cancel();
    // Leave no microphone open behind us (a start in flight is the recogniser's to finish).
    if (phase_.is(Phase::Kind::listening) && !recording_.startInFlight) services_.transcriber->cancel();
}

std::shared_ptr<Engine> Engine::create(Services services) {
    std::shared_ptr<Engine> engine(new Engine(std::move(services)));
    engine->wire();
    return engine;
}

void Engine::wire() {
    // These two may be called on the recogniser's and the microphone's threads: they only post.
    MainQueue* queue = &services_.queue;
    std::weak_ptr<Engine> weak = weak_from_this();
    services_.transcriber->setOnText([queue, weak](const std::string& text) {
        queue->post([weak, text] {
            auto self = weak.lock();
            if (self && self->phase_.isBusy()) self->setLiveText(text);
        });
    });
    services_.transcriber->setOnInterrupted([weak](const TarnwickError& error) {
        if (auto self = weak.lock()) self->captureInterrupted(error);
    });
    services_.transcriber->setOnLevel([queue, weak](float level) {
        queue->post([weak, level] {
            auto self = weak.lock();
            if (self && self->phase_.is(Phase::Kind::listening)) self->setLevel(level);
        });
    });
}

Seconds Engine::sincePressed() const {
    if (!pressedAt_) return Seconds(std::numeric_limits<double>::infinity());
    return std::chrono::duration_cast<Seconds>(services_.queue.now() - *pressedAt_);
}

// --- published state -------------------------------------------------------------------------

void Engine::setPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = std::move(phase);
    changed.emit(Property::phase);
}

void Engine::setMode(Mode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    changed.emit(Property::mode);
}

void Engine::setLiveText(std::string text) {
    if (liveText_ == text) return;
    liveText_ = std::move(text);
    changed.emit(Property::liveText);
}

void Engine::setLevel(float level) {
    if (!(level > 0)) level = 0;  // also NaN
    if (level > 1) level = 1;
    if (level_ == level) return;
    level_ = level;
    changed.emit(Property::level);
}

void Engine::setLast(HistoryItem item) {
    last_ = std::move(item);
    changed.emit(Property::last);
}

// --- preparing and session control ---------------------------------------------------------

void Engine::prepare() {
    setPhase(Phase::preparing());
    services_.transcriber->prepare(weakly([](Engine& e, Status status) {
        if (!status) {
            // A recording started meanwhile keeps its phase: replacing `listening` with idle
            // would leave it running with no way to stop it.
            if (e.phase_.is(Phase::Kind::preparing)) e.setPhase(Phase::idle());
            return;
        }
        // A running recording reports its own failure to start.
        if (e.phase_.isBusy()) return;
        e.doneTimer_.cancel();
        e.setPhase(Phase::error(speechModelPrefix + status->description()));
    }));
}

void Engine::press(Mode mode) {
    if (phase_.is(Phase::Kind::listening)) return stop();
    if (phase_.is(Phase::Kind::working)) return;
    pressedAt_ = services_.queue.now();
    start(mode);
}

void Engine::holdStart(Mode mode) {
    if (phase_.isBusy()) return;
    pressedAt_ = services_.queue.now();
    start(mode);
}

void Engine::toggle() {
    if (phase_.is(Phase::Kind::listening)) return stop();
    if (phase_.is(Phase::Kind::working)) return;
    start(Mode::dictate);
}

void Engine::start(Mode mode) {
    if (phase_.isBusy()) return;  // never two recordings at once
    if (mode == Mode::command && services_.cleaner.editNeedsSignIn() && !services_.keychain.get())
        return flash(Phase::error(signInToEdit));
    if (!services_.accessibility.isTrusted()) return flash(Phase::error(services_.accessibility.whyUntrusted()));
    doneTimer_.cancel();
    setMode(mode);
    setLiveText("");

    // Our own windows never receive the text; it then stays on the clipboard.
    targetApp_ = services_.workspace.focusedApplication();
    if (targetApp_ && targetApp_->appId == services_.workspace.ownAppId()) targetApp_.reset();

    const uint64_t session = recording_.begin();
    setPhase(Phase::listening());
    if (services_.store.sounds()) services_.sounds.play("start");
    longestTimer_ = services_.queue.after(longestRecording, weakly([session](Engine& e) {
                                              if (e.recording_.isCurrent(session)) e.stop();
                                          }));
    services_.queue.post(weakly([session](Engine& e) { e.beginCapture(session); }));
}

void Engine::beginCapture(uint64_t session) {
    if (!recording_.isCurrent(session)) return;
    // The microphone opens at once: the first words are spoken while the selection is still
    // being read (accessibility can take half a second, the copy fallback a few hundred ms).
    startTranscriber(session);
    if (mode_ != Mode::command) return;
    recording_.selectionPending = true;
    enqueueInsertion([session](Engine& e, std::function<void()> finished) {
        if (!e.recording_.isCurrent(session)) return finished();
        e.services_.inserter.selectedText(e.weakly([session, finished](Engine& e, std::optional<std::string> selection) {
            if (e.recording_.isCurrent(session)) {
                e.recording_.selection = std::move(selection);
                e.recording_.selectionPending = false;
                // The words were ready first: the edit needs the selection, now here.
                if (auto waiting = std::exchange(e.recording_.transcriptWaiting, std::nullopt))
                    e.transcriptArrived(session, std::move(*waiting));
            }
            finished();
        }));
    });
}

void Engine::startTranscriber(uint64_t session) {
    // An abandoned recording's start is still answering: this one goes right after it.
    if (recording_.startInFlight) {
        recording_.waitingToStart = session;
        return;
    }
    recording_.startInFlight = true;
    services_.transcriber->start(services_.store.vocabulary(), weakly([session](Engine& e, Status status) {
                                     e.transcriberStarted(session, std::move(status));
                                 }));
}

void Engine::transcriberStarted(uint64_t session, Status status) {
    recording_.startInFlight = false;
    if (!recording_.isCurrent(session)) {
        if (!status) services_.transcriber->cancel();  // cancelled while starting: close the microphone
        if (recording_.waitingToStart) {
            auto next = *recording_.waitingToStart;
            recording_.waitingToStart.reset();
            if (recording_.isCurrent(next)) startTranscriber(next);
        }
        return;
    }
    if (status) {
        services_.transcriber->cancel();
        return flash(Phase::error(status->description()));
    }
    recording_.capturing = true;
    if (recording_.stopRequested) endCapture(session);
}

void Engine::stop() {
    if (!phase_.is(Phase::Kind::listening)) return;
    if (services_.store.sounds()) services_.sounds.play("stop");
    setPhase(Phase::working(mode_ == Mode::command ? workingOnIt : polishing));
    setLevel(0);
    if (recording_.capturing) endCapture(recording_.session);
    else recording_.stopRequested = true;  // finished once the recogniser has answered its start
}

void Engine::endCapture(uint64_t session) {
    recording_.capturing = false;
    services_.transcriber->stop(
        weakly([session](Engine& e, std::string transcript) { e.transcriptArrived(session, std::move(transcript)); }));
}

void Engine::captureInterrupted(const TarnwickError& error) {
    if (!phase_.is(Phase::Kind::listening) || !recording_.capturing) return;
    recording_.interrupt(error.description());
    setPhase(Phase::working(error.description()));
    setLevel(0);
    endCapture(recording_.session);
}

void Engine::transcriptArrived(uint64_t session, std::string transcript) {
    if (!recording_.isCurrent(session) || !phase_.is(Phase::Kind::working)) return;
    auto interrupted = recording_.interruptionOf(session);
    if (isBlank(transcript)) return flash(Phase::error(interrupted.value_or(nothingCaught)));
    // Half an instruction could do the wrong edit: the reason is all there is to show.
    if (interrupted && mode_ == Mode::command) return flash(Phase::error(*interrupted));
    if (mode_ == Mode::command && recording_.selectionPending) {
        recording_.transcriptWaiting = std::move(transcript);
        return;
    }
    std::string app = targetApp_ ? targetApp_->name : std::string();
    if (mode_ == Mode::command) runCommand(std::move(transcript), std::move(app));
    else runDictation(std::move(transcript), std::move(app));
}

void Engine::cancel() {
    if (!phase_.is(Phase::Kind::listening)) return;
    recording_.abandon();  // every late answer of this recording is dropped
    // A start still in flight is cancelled when it answers; cancelling now could lose that answer.
    if (!recording_.startInFlight) services_.transcriber->cancel();
    setPhase(Phase::idle());
    setLiveText("");
    setLevel(0);
}

void Engine::flash(Phase phase) {
    setPhase(phase);
    doneTimer_.cancel();
    Seconds wait = phase.is(Phase::Kind::done) ? doneMessageTime : errorMessageTime;
    doneTimer_ = services_.queue.after(wait, weakly([phase](Engine& e) {
                                           if (e.phase_ != phase) return;  // something newer is showing
                                           e.setPhase(Phase::idle());
                                           e.setLiveText("");
                                       }));
}

// --- dictation run ---------------------------------------------------------------------------

void Engine::runDictation(std::string raw, std::string app) {
    auto& store = services_.store;
    Cleaner::Context context{app, store.tone(app), store.vocabulary(), store.snippets(), store.scriptureFormatting()};
    const bool privateMode = store.privateMode();

    // The server gets 12 seconds; whichever of the answer and the timer comes first wins and
    // the other is cancelled. Both arrive on this thread, so a flag settles the race.
    struct Race {
        bool settled = false;
        std::stop_source stop;
        TimerHandle timer;
    };
    auto race = std::make_shared<Race>();
    std::weak_ptr<Engine> weak = weak_from_this();
    const uint64_t session = recording_.session;
    race->timer = services_.queue.after(cleanupLimit, [race, weak, session, raw, context, app, privateMode] {
        if (race->settled) return;
        race->settled = true;
        race->stop.request_stop();  // abandon the request even if the engine is gone
        auto self = weak.lock();
        if (!self) return;
        Cleaner::Result fallback{Cleaner::localClean(raw, context), false, std::string(slowConnection)};
        self->finishDictation(session, raw, app, privateMode, std::move(fallback));
    });
    services_.cleaner.clean(raw, context, privateMode, race->stop.get_token(),
                            weakly([race, session, raw, app, privateMode](Engine& e, Cleaner::Result result) {
                                if (race->settled) return;  // too late: the on-device text went out
                                race->settled = true;
                                race->timer.cancel();
                                e.finishDictation(session, raw, app, privateMode, std::move(result));
                            }));
}

void Engine::finishDictation(uint64_t session, const std::string& raw, const std::string& app, bool privateMode,
                             Cleaner::Result result) {
    // Recorded before delivery: the history keeps it even if the paste goes nowhere.
    HistoryItem item = HistoryItem::make(app, raw, result.text);
    services_.store.add(item);
    setLast(std::move(item));

    std::string message = dictationMessage(result, privateMode);
    const bool typed = services_.inserter.typesForTheUser() && targetApp_;

    deliver(result.text, [message, typed, session](Engine& e) {
        e.lastPastedRaw_ = false;
        e.finishRun(session, Phase::done(deliveredMessage(message, typed, e.pasteOutcome_)));
    });
}

void Engine::deliver(std::string text, std::function<void(Engine&)> then) {
    enqueueInsertion([text = std::move(text), then = std::move(then)](Engine& e, std::function<void()> finished) {
        auto paste = [text, then, finished](Engine& e) {
            if (e.targetApp_) {
                e.services_.inserter.paste(text, e.weakly([then, finished](Engine& e) {
                    e.pasteOutcome_ = e.services_.inserter.lastPaste();
                    then(e);
                    finished();
                }));
            } else {
                e.services_.clipboard.writeText(text, false);
                e.pasteOutcome_ = {};
                then(e);
                finished();
            }
        };
        if (e.targetApp_ && !e.services_.workspace.isActive(*e.targetApp_)) {
            e.services_.workspace.activate(*e.targetApp_);
            e.services_.queue.after(activationWait, e.weakly(paste));
        } else {
            paste(e);
        }
    });
}

// --- voice edit run --------------------------------------------------------------------------

void Engine::runCommand(std::string instruction, std::string app) {
    // Checked after the recording on purpose: private mode does not keep one from starting.
    if (services_.store.privateMode() && !services_.cleaner.allowedInPrivateMode()) return flash(Phase::error(editNeedsAI));
    auto selection = recording_.selection;
    services_.cleaner.command(
        instruction, selection, app,
        weakly([instruction, app, selection, session = recording_.session](Engine& e, Expected<std::string> answer) {
            if (!answer) return e.finishRun(session, Phase::error(answer.error().description()));
            HistoryItem item = HistoryItem::make(app, selection.value_or(""), answer.value(), instruction);
            e.services_.store.add(item);
            e.setLast(std::move(item));
            std::string message = selection ? "Replaced selection" : "Written";
            const bool typed = e.services_.inserter.typesForTheUser() && e.targetApp_;
            e.deliver(answer.value(), [message, typed, session](Engine& e) {
                e.finishRun(session, Phase::done(deliveredMessage(message, typed, e.pasteOutcome_)));
            });
        }));
}

// --- paste last and exact words --------------------------------------------------------------

void Engine::pasteLast() {
    // While a recording runs, a flash would replace `listening` and strand it.
    if (phase_.isBusy()) return;
    if (!last_) return flash(Phase::error(nothingToPaste));
    targetApp_ = services_.workspace.focusedApplication();
    enqueueInsertion([item = *last_](Engine& e, std::function<void()> finished) {
        // The version pasted last; the exact words never carry snippet markers.
        std::string text = e.lastPastedRaw_ ? exactWords(item.raw) : item.cleaned;
        e.services_.inserter.paste(text, e.weakly([finished](Engine& e) {
            e.pasteOutcome_ = e.services_.inserter.lastPaste();
            e.flashUnlessBusy(
                Phase::done(deliveredMessage("Pasted again", e.services_.inserter.typesForTheUser(), e.pasteOutcome_)));
            finished();
        }));
    });
}

void Engine::swapToExactWords() {
    if (phase_.isBusy()) return;
    if (!last_ || last_->command) return flash(Phase::error(nothingToSwap));
    enqueueInsertion([item = *last_](Engine& e, std::function<void()> finished) {
        // A newer result arrived while this swap waited its turn: its undo would hit that one.
        if (!e.last_ || e.last_->id != item.id) return finished();
        // What is on screen now is the version pasted last. When it can't be taken back safely,
        // nothing is pasted either: the user would get both versions.
        if (auto refused = e.services_.inserter.undoPaste(e.lastPastedRaw_ ? exactWords(item.raw) : item.cleaned)) {
            e.flashUnlessBusy(Phase::error(*refused));
            return finished();
        }
        e.services_.queue.after(undoWait, e.weakly([item, finished](Engine& e) {
            const bool wasRaw = e.lastPastedRaw_;
            e.lastPastedRaw_ = !wasRaw;
            std::string text = wasRaw ? item.cleaned : exactWords(item.raw);
            e.services_.inserter.paste(text, e.weakly([finished, nowRaw = !wasRaw](Engine& e) {
                e.pasteOutcome_ = e.services_.inserter.lastPaste();
                e.flashUnlessBusy(
                    Phase::done(deliveredMessage(nowRaw ? "Your exact words" : "Cleaned version", true, e.pasteOutcome_)));
                finished();
            }));
        }));
    });
}

void Engine::flashUnlessBusy(Phase phase) {
    if (!phase_.isBusy()) flash(std::move(phase));
}

void Engine::finishRun(uint64_t session, Phase phase) {
    if (auto interrupted = recording_.interruptionOf(session)) phase = Phase::error(*interrupted);
    // Normally the run still owns the phase; should a newer recording have taken it, the
    // result is recorded and delivered but must not strand that recording.
    if (recording_.isCurrent(session)) flash(std::move(phase));
    else flashUnlessBusy(std::move(phase));
}

// --- one insertion at a time ----------------------------------------------------------------

void Engine::enqueueInsertion(Insertion op) {
    // The queue is the engine's own: what it runs, it runs while the engine exists.
    insertions_.enqueue([this, op = std::move(op)](std::function<void()> finished) { op(*this, std::move(finished)); });
}

}  // namespace tarnwick
