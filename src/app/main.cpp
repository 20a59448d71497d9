// tarnwick: the desktop program. Builds every part, hands them to the shell and runs the Qt
// event loop. A second launch talks to the running one instead of starting again.
#include "account/Account.h"
#include "account/Background.h"
#include "account/CurlTransport.h"
#include "app/CanberraSounds.h"
#include "app/DesktopAdapters.h"
#include "app/DesktopApplication.h"
#include "app/KeyringCache.h"
#include "app/QuitSignals.h"
#include "app/RecordingJournal.h"
#include "app/ShortcutRouter.h"
#include "app/SingleInstance.h"
#include "app/SpeechActions.h"
#include "cleanup/ModelCleaner.h"
#include "cleanup/ServerCleaner.h"
#include "engine/AutoStop.h"
#include "insertion/AtspiAccessibility.h"
#include "insertion/ClipboardInserter.h"
#include "insertion/ClipboardOnlyInserter.h"
#include "pill/PillView.h"
#include "platform/qt/QtMainQueue.h"
#include "speech/LiveTranscriber.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/PulseAudioDevices.h"
#include "speech/PulseAudioSource.h"
#include "speech/SpeechEngine.h"
#include "speech/ThreadWaits.h"
#include "store/InputPreferences.h"
#include "store/SecretServiceKeychain.h"
#include "windows/AccountBinding.h"
#include "windows/Windows.h"

#include <sys/prctl.h>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

using namespace tarnwick;

namespace {

// What the floating control draws, from the engine and the store.
PillState pillState(const Engine& engine, const Store& store) {
    PillState s;
    switch (engine.phase().kind) {
        case Phase::Kind::idle: s.phase = PillState::Phase::idle; break;
        case Phase::Kind::preparing: s.phase = PillState::Phase::preparing; break;
        case Phase::Kind::listening: s.phase = PillState::Phase::listening; break;
        case Phase::Kind::working: s.phase = PillState::Phase::working; break;
        case Phase::Kind::done: s.phase = PillState::Phase::done; break;
        case Phase::Kind::error: s.phase = PillState::Phase::error; break;
    }
    s.message = engine.phase().message;
    s.mode = engine.mode() == Mode::dictate ? PillState::Mode::dictate : PillState::Mode::command;
    s.liveText = engine.liveText();
    s.level = engine.level();
    s.hasLast = engine.last().has_value();
    s.lastIsEdit = s.hasLast && engine.last()->command.has_value();
    s.pillStyle = store.pillStyle();
    s.dictateTrigger = store.dictateTrigger();
    return s;
}

// Where the toolkit says the compositor went away, right before it ends the program.
RecordingJournal* journalToSave = nullptr;
QtMessageHandler toolkitMessages = nullptr;

void watchForALostCompositor(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (toolkitMessages) toolkitMessages(type, context, message);
    else std::cerr << message.toLocal8Bit().constData() << "\n";
    // The Wayland platform ends the program right after this message, without returning.
    if (journalToSave && message.startsWith(QLatin1String("The Wayland connection")) && journalToSave->saveNow())
        std::cerr << "tarnwick: the Wayland compositor went away while you were dictating. The words heard so far "
                     "are saved and will be in History when Tarnwick starts again.\n";
}

std::string stateJson(const Engine& engine, const DesktopApplication& app) {
    nlohmann::json menu = nlohmann::json::array();
    for (const auto& item : app.menuItems()) menu.push_back(item.separator ? "-" : item.title);
    nlohmann::json state = {
        {"phase", rawValue(engine.phase().kind)},
        {"message", engine.phase().message},
        {"mode", rawValue(engine.mode())},
        {"liveText", engine.liveText()},
        {"menu", menu},
        {"tray", app.trayRecording() ? "recording" : "idle"},
        {"trayAvailable", app.trayAvailable()},
    };
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
    speech::preferSleepingThreadWaits(argv);  // before anything else: the program may start again
    // Started through the `tarnwick` command, which answers every option itself.
    if (argc > 1) {
        std::cerr << "tarnwick: unknown option " << argv[1] << " (see tarnwick --help)\n";
        return 2;
    }
    ::prctl(PR_SET_NAME, "tarnwick");  // the name the user knows, in top and pgrep

    auto desktop = chooseSession(SessionEnvironment::current());
    if (!desktop) {
        std::cerr << "tarnwick: " << desktop.error().description() << "\n";
        return 1;
    }
    if (auto problem = chooseQtPlatform(desktop.value().kind)) {
        std::cerr << "tarnwick: " << problem->description() << "\n";
        return 1;
    }
    QApplication::setApplicationName("Tarnwick");
    QApplication::setDesktopFileName("tarnwick");
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication qt(argc, argv);
    ui::installWheelGuard();

    if (auto where = SingleInstance::socketName(); !where) {
        std::cerr << "tarnwick: " << where.error().description() << "\n";
        return 1;
    }
    SingleInstance instance;
    std::function<std::string(const std::string&)> handler;
    if (!instance.listen([&handler](const std::string& r) { return handler ? handler(r) : std::string(); })) {
        // Already running: show its Settings, as a second launch from the menu should.
        if (!SingleInstance::send("settings")) {
            std::cerr << "tarnwick: another instance is starting; try again in a moment\n";
            return 1;
        }
        return 0;
    }

    auto queue = std::make_shared<QtMainQueue>(&qt);
    MainQueue::setShared(queue);
    NotificationCenter notifications(*queue);
    Defaults defaults;
    auto store = std::make_shared<Store>(defaults, notifications);
    // The main thread reads the signed-in state from memory; the keyring itself is asked off it.
    auto keychain = std::make_shared<KeyringCache>(*queue, std::make_shared<SecretServiceKeychain>());
    Keychain::setShared(keychain);
    HttpTransport::setShared(std::make_shared<CurlTransport>());
    auto account = std::make_shared<Account>(defaults);
    Account::setShared(account);
    // A recording cut short when Tarnwick last ended from outside: its words go to the history.
    RecordingJournal journal(*queue, store->supportDir() / "recording.json");
    if (auto left = journal.takeLeftover()) {
        store->add(*left);
        std::cerr << "tarnwick: the words of a recording cut short when Tarnwick last ended are in History\n";
    }
    journalToSave = &journal;
    toolkitMessages = qInstallMessageHandler(watchForALostCompositor);

    auto adapters = makeDesktopAdapters(desktop.value(), *queue);
    if (!adapters) {
        std::cerr << "tarnwick: " << adapters.error().description() << "\n";
        return 1;
    }
    auto& workspace = *adapters.value().workspace;
    auto& trust = *adapters.value().trust;
    auto clipboard = adapters.value().clipboard;
    InputPreferences inputPreferences(defaults);
    // Where nothing can type for the user, the text is left on the clipboard.
    std::shared_ptr<Inserter> inserter;
    if (adapters.value().keystrokes) {
        auto pasting =
            ClipboardInserter::create(*queue, clipboard, adapters.value().keystrokes, adapters.value().accessibility);
        pasting->setSpacing([&inputPreferences] { return inputPreferences.spaceBeforePaste(); });
        pasting->setTypingWatch(adapters.value().typing);
        inserter = pasting;
    } else {
        inserter = std::make_shared<ClipboardOnlyInserter>(*queue, clipboard, adapters.value().accessibility);
    }
    CanberraSounds sounds(programDataDir() / "sounds");
    ServerCleaner serverCleaner([account] { account->signOut(); });
    auto modelKey = SecretServiceKeychain::modelKey();
    // Its own view of the preference file: it re-reads the file for changes the command line
    // made, which must not disturb what the rest of the program has loaded.
    Defaults modelDefaults(defaults.path());
    auto modelSettings = std::make_shared<ModelSettings>(modelDefaults, *modelKey);
    ProviderCleaner cleaner(*modelSettings, serverCleaner);

    speech::PocketSphinxRecognizer::Options speechOptions;
    // A grammar instead of the language model: for tests and fixed command sets.
    if (auto grammar = qEnvironmentVariable("TARNWICK_SPEECH_GRAMMAR"); !grammar.isEmpty())
        speechOptions.grammar = grammar.toStdString();
    speech::PulseAudioDevices inputDevices(*queue);
    auto microphone = std::make_shared<speech::PulseAudioSource>(
        std::function<std::string()>([&inputPreferences] { return inputPreferences.microphone(); }));
    // PocketSphinx, or Whisper when the user chose it (PocketSphinx again when its model fails).
    auto makeSpeech = [speechOptions](const speech::SpeechChoice& choice) {
        auto made = speech::makeRecognizer(choice, speechOptions);
        if (made.fallback)
            made.fallback->setOnFallback([](const std::string& notice) { std::cerr << "tarnwick: " << notice << "\n"; });
        return speech::RecognizerSwitch::Made{made.recognizer, made.fallback};
    };
    const auto firstChoice = speech::SpeechChoice::fromPreferences(defaults);
    auto firstRecognizer = makeSpeech(firstChoice);
    auto transcriber = std::make_shared<speech::LiveTranscriber>(*queue, microphone, firstRecognizer.recognizer);
    // A choice made in Settings is loaded in the background and used from the next recording.
    std::shared_ptr<speech::Recognizer> inUse = firstRecognizer.recognizer;
    speech::RecognizerSwitch recognizers(
        *queue, makeSpeech,
        [transcriber, &inUse](auto loaded) {
            inUse = loaded;
            transcriber->replaceRecognizer(std::move(loaded));
        },
        firstChoice, std::move(firstRecognizer));

    auto engine =
        Engine::create({*queue, transcriber, *inserter, cleaner, *store, *keychain, workspace, trust, sounds, *clipboard});

    auto hotkeys = std::make_shared<Hotkeys>(*queue, adapters.value().hotkeySource);
    if (adapters.value().connect) adapters.value().connect(*hotkeys);

    // The floating control, in whatever carries it on this desktop.
    FloatingControl pill = makeFloatingControl(adapters.value(), defaults);
    PillView* pillView = pill.panel->view();
    pillView->onToggle = [&engine] { engine->toggle(); };
    pillView->onCancel = [&engine] { engine->cancel(); };
    pillView->onExactWords = [&engine] { engine->swapToExactWords(); };
    auto syncPill = [&] { pillView->setState(pillState(*engine, *store)); };
    // Hands-free: a recording ends by itself after the chosen pause.
    AutoStop autoStop(
        *queue, [&inputPreferences] { return inputPreferences.autoStopSeconds(); }, [&engine] { engine->stop(); });
    Subscription engineWatch = engine->changed.connect([&](Engine::Property property) {
        if (property == Engine::Property::phase) autoStop.setListening(engine->phase().kind == Phase::Kind::listening);
        if (property == Engine::Property::level) autoStop.level(engine->level());
        if (property == Engine::Property::phase || property == Engine::Property::liveText) {
            // The words so far are on disk until the run has put them in the history.
            switch (engine->phase().kind) {
                case Phase::Kind::listening:
                case Phase::Kind::working:
                    journal.update(engine->targetApp() ? engine->targetApp()->name : std::string(), engine->liveText());
                    break;
                case Phase::Kind::preparing: break;
                default: journal.clear();
            }
        }
        syncPill();
    });
    Subscription storeWatch = store->changed.connect([&](Store::Property) { syncPill(); });
    syncPill();

    auto openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    AccountBinding<Account> accountActions(*account, *keychain, openUrl, &keychain->changed);
    AutostartEntry autostart(QCoreApplication::applicationFilePath().toStdString());
    DesktopApplication* delegate = nullptr;
    SpeechModelActions speechActions = makeSpeechActions(defaults, &recognizers);
    WindowServices windowServices{
        .queue = queue.get(),
        .notifications = &notifications,
        .isTrusted = [&trust] { return trust.isTrusted(); },
        .runningApps = adapters.value().runningApps,
        .canRegister =
            [hotkeys = std::weak_ptr<Hotkeys>(hotkeys)](const Trigger& trigger) {
                auto h = hotkeys.lock();
                if (!h) return true;
                for (const auto& conflict : h->conflicts())
                    if (conflict.trigger == trigger) return false;
                return true;
            },
        .replacedShortcut = [&delegate]() -> std::optional<Trigger> {
            if (!delegate || !delegate->firstShortcut() || !delegate->firstShortcut()->chosen) return std::nullopt;
            return delegate->firstShortcut()->unavailable;
        },
        .autostart = &autostart,
        .account = &accountActions,
        .inputDevices = &inputDevices,
        .inputPreferences = &inputPreferences,
        .speechEngineName = [&recognizers] { return recognizers.engineName(); },
        .openSettings =
            [&delegate] {
                if (delegate) delegate->showSettings();
            },
        .openHistory =
            [&delegate] {
                if (delegate) delegate->showHistory();
            },
        .models = modelSettings.get(),
        .speech = &speechActions,
        .desktop = adapters.value().notes,
    };
    if (auto atspi = std::dynamic_pointer_cast<AtspiAccessibility>(adapters.value().accessibility)) {
        windowServices.appAccessibility = [atspi](std::optional<bool> set, std::function<void(std::optional<bool>)> done) {
            if (set) atspi->setToolkitAccessibility(*set, std::move(done));
            else atspi->toolkitAccessibility(std::move(done));
        };
    }

    DesktopApplication app({
        .queue = *queue,
        .notifications = notifications,
        .store = *store,
        .account = *account,
        .keychain = *keychain,
        .engine = engine,
        .hotkeys = hotkeys,
        .accessibility = trust,
        .showPill = [&](bool) { pill.panel->applyStyle(store->pillStyle()); },
        .makeSettings = [&](DesktopApplication&) -> QWidget* { return new SettingsView(*store, windowServices); },
        .makeHistory = [&](DesktopApplication&) -> QWidget* { return new HistoryView(*store); },
        .makeWelcome = [&](DesktopApplication&) -> QWidget* { return new WelcomeView(*store, windowServices); },
        .openUrl = openUrl,
        .keysInForce = adapters.value().notes.pickersWork,
        .controlMenu = pill.ownMenu,
    });
    delegate = &app;
    // The floating control's own menu (right click): the tray's, for desktops without a tray.
    if (pill.ownMenu) pillView->onMenu = [&app, &pill](QPoint global) { app.showMenuOn(*pill.panel, global); };
    Subscription keyringWatch = keychain->changed.connect([&app] { app.buildMenu(); });

    handler = [&](const std::string& r) -> std::string {
        if (r == "status") return stateJson(*engine, app);
        if (auto command = ShortcutCommand::fromRequest(r)) {
            shortcutRouting::run(*engine, *command);
            return "ok";
        }
        if (r == "settings") app.showSettings();
        else if (r == "quit") queue->post([] { QApplication::quit(); });
        else return "unknown request: " + r.substr(0, 40);
        return "ok";
    };

    app.launch();
    // A file that is there but can't be read is never written; say so rather than look empty.
    for (const auto& problem : {defaults.loadError(), store->historyError()}) {
        if (!problem) continue;
        std::cerr << "tarnwick: " << *problem << "\n";
        auto* box = new QMessageBox(QMessageBox::Warning, "Tarnwick",
                                    QString::fromStdString("Tarnwick " + *problem +
                                                           ".\n\nIt runs without it and leaves "
                                                           "that file as it is until it can be read."));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    quitOnTerminationSignals(&qt);
    int status = qt.exec();
    qInstallMessageHandler(toolkitMessages);
    journalToSave = nullptr;
    // Quit and the end of the session wait (bounded) for the history write still pending.
    store->flushHistory();
    // Requests still running must not report to a queue whose application is gone.
    Background::stopAll();
    Keychain::setShared(nullptr);  // its thread ends here, while the queue it reports to still exists
    // The speech model is not taken apart on the way out: freeing a language model and a
    // 134,000-word dictionary piece by piece took most of the seconds quitting took, and the
    // system takes the memory back with the process at once.
    static auto* keptToTheEnd = new std::shared_ptr<speech::Recognizer>();
    *keptToTheEnd = std::move(inUse);
    return status;
}
