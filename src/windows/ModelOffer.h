#pragma once
// Offers the Whisper model recommended for this computer to someone who dictates with
// PocketSphinx: its size and why it was chosen, a Download button, then progress with Cancel,
// and what happens meanwhile. Nothing is downloaded until the user clicks. Once the model is in
// place it becomes the choice, and dictation switches to it by itself at the next recording.
#include "platform/Expected.h"
#include "speech/ModelCatalogue.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick {

struct SpeechModelActions;

// "Download base.en (148 MB) for far fewer wrong words. <reason>"
QString modelOfferText(const speech::ModelAdvice& advice);

class ModelOffer : public QWidget {
public:
    ModelOffer(SpeechModelActions* actions, speech::ModelAdvice advice, QWidget* parent = nullptr);
    ~ModelOffer() override;

    // Shown while there is something to offer: PocketSphinx in use and no download finished.
    void refresh();
    bool offered() const { return offered_; }
    bool downloading() const { return static_cast<bool>(worker_); }
    void startDownload();
    void cancelDownload();

    QLabel* detail() const { return detail_; }
    QLabel* status() const { return status_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* cancelButton() const { return cancel_; }
    QProgressBar* progress() const { return progress_; }
    // Called when rows appeared or went away (a window of fixed size fits itself again).
    std::function<void()> resized;

private:
    void finished(Status status);
    void showStatus(const QString& text, bool error);
    void use();

    SpeechModelActions* actions_;
    speech::ModelAdvice advice_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool offered_ = false;
    bool done_ = false;  // downloaded here: the offer stays to say so
    std::atomic<bool> cancelled_{false};
    std::unique_ptr<std::thread> worker_;
    std::shared_ptr<QPointer<ModelOffer>> self_;
};

}  // namespace tarnwick
