#pragma once
// The "Speech" section of Settings: which recognizer dictation uses, the Whisper models with their
// cost and what they are good for, downloads with progress and cancel, removal, and a model
// file of the user's own. The downloads and file checks come in through SpeechModelActions.
#include "platform/Expected.h"
#include "platform/Signal.h"
#include "speech/ModelCatalogue.h"
#include "speech/SpeechChoice.h"
#include "store/Defaults.h"
#include "windows/Form.h"

#include <QPointer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick {

struct SpeechModelActions {
    Defaults* defaults = nullptr;  // "speechEngine", "whisperModel"
    // Blocks (called on a thread of its own); progress from that thread; nothing on success.
    std::function<Status(const speech::WhisperModel&, std::function<void(int64_t received, int64_t total)> progress,
                         const std::atomic<bool>* cancel)>
        download;
    std::function<Status(const speech::WhisperModel&)> remove;
    // Nothing when the file is a model that can be used, else why not.
    std::function<std::optional<std::string>(const std::filesystem::path&)> check;
    // Why the chosen recognizer is not the one in use, empty when it is.
    std::function<std::string()> notice;
    // The user changed the choice (saved already), or installed the model it names.
    std::function<void()> chosen;
    // The recognizer in use or its notice changed (a model finished loading).
    Signal<>* changed = nullptr;
    // Asks for a model file (a file dialog); nothing when the user cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseFile;
};

class SpeechSection : public ui::FormSection {
public:
    // `advice`: the model offered while PocketSphinx is in use (this computer's by default).
    explicit SpeechSection(SpeechModelActions actions, QWidget* parent = nullptr,
                           speech::ModelAdvice advice = speech::recommendedWhisperModel());
    ~SpeechSection() override;

    // Re-reads the preferences and the models folder.
    void refresh();
    // For the tests: whether a download is running, and the last error shown.
    bool downloading() const { return static_cast<bool>(worker_); }
    QString error() const;
    void startDownload(const std::string& name);
    void cancelDownload();
    void chooseModelFile();
    // The offer of the recommended model; hidden while Whisper is in use.
    QLabel* offer() const { return offer_; }
    QPushButton* offerButton() const { return offerButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ModelRow {
        QLabel* state = nullptr;
        QPushButton* download = nullptr;
        QPushButton* use = nullptr;
        QPushButton* remove = nullptr;
        QProgressBar* progress = nullptr;
        QPushButton* cancel = nullptr;
    };
    void setEngine(const std::string& engine);
    void use(const std::string& model);
    void removeModel(const std::string& name);
    void finishDownload(const std::string& name, Status status);
    void showError(const QString& text);
    void save(const speech::SpeechChoice& choice);

    SpeechModelActions actions_;
    QComboBox* engine_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* ownFile_ = nullptr;
    speech::ModelAdvice advice_;
    QLabel* offer_ = nullptr;
    QPushButton* offerButton_ = nullptr;
    std::map<std::string, ModelRow> rows_;

    std::string downloadingName_;
    std::atomic<bool> cancel_{false};
    std::unique_ptr<std::thread> worker_;
    std::shared_ptr<QPointer<SpeechSection>> self_;
    Subscription changed_;
};

}  // namespace tarnwick
