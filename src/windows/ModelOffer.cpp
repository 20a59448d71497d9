/*
 * Shows a row that offers one recommended model, fetches it on a worker thread and then makes it
 * the speech choice. refresh() derives what can be seen from the saved preferences, worker_ and
 * done_, so it runs after each change to them. The worker touches no widget: it posts progress and
 * its result to the window's thread, where finished() joins it and either calls use() or shows why
 * the download ended. Cancelling sets an atomic flag that the download is handed by address, so
 * this object has to outlive the worker, and the destructor sees to that.
 */
#include "windows/ModelOffer.h"

#include "speech/SpeechChoice.h"
#include "windows/Form.h"
#include "windows/SpeechSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

QString modelOfferText(const speech::ModelAdvice& advice) {
    // Advice without a model gives an empty string; refresh() hides the whole widget in that case.
    if (!advice.model) return {};
    return QStringLiteral("Download the Whisper model %1 (%2) for far fewer wrong words. %3")
        .arg(q(advice.model->name), q(speech::megabytes(advice.model->bytes)), q(advice.reason));
}

// actions is kept as a plain pointer and not owned, so it must outlive this widget. Null is
// accepted: refresh() then offers nothing, and startDownload() returns at its offered_ check.
ModelOffer::ModelOffer(SpeechModelActions* actions, speech::ModelAdvice advice, QWidget* parent)
    : QWidget(parent), actions_(actions), advice_(std::move(advice)), self_(std::make_shared<QPointer<ModelOffer>>(this)) {
    setObjectName(QStringLiteral("modelOffer"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = new QLabel(QStringLiteral("More accurate dictation"));
    title_->setFont(ui::scaledFont(1.0, true));
    // Reads the member advice_, because the parameter of the same name has already been moved
    // from.
    detail_ = new QLabel(modelOfferText(advice_) +
                         QStringLiteral(" Until it is ready you dictate with PocketSphinx; Tarnwick then switches "
                                        "to it by itself at your next recording."));
    detail_->setObjectName(QStringLiteral("modelOfferDetail"));
    detail_->setWordWrap(true);
    // Plain text keeps Qt from treating a model name or reason that looks like markup as rich
    // text.
    detail_->setTextFormat(Qt::PlainText);
    detail_->setFont(ui::scaledFont(0.93));
    ui::setTextColor(detail_, ui::secondaryColor(palette()));
    text->addWidget(title_);
    text->addWidget(detail_);
    row->addLayout(text, 1);
    download_ = new QPushButton(QStringLiteral("Download"));
    download_->setObjectName(QStringLiteral("modelOfferDownload"));
    download_->setAutoDefault(false);
    row->addWidget(download_, 0, Qt::AlignTop);
    v->addLayout(row);

    auto* progressRow = new QHBoxLayout;
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("modelOfferProgress"));
    // Thousandths rather than percent, matching the value that the worker's progress callback
    // computes.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("modelOfferCancel"));
    cancel_->setAutoDefault(false);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(cancel_);
    v->addLayout(progressRow);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("modelOfferStatus"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(ui::scaledFont(0.93));
    v->addWidget(status_);

    connect(download_, &QPushButton::clicked, this, [this] { startDownload(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDownload(); });
    progress_->hide();
    cancel_->hide();
    // refresh() never touches status_, so it has to start hidden here; showStatus() reveals it
    // once there is text.
    status_->hide();
    refresh();
}

ModelOffer::~ModelOffer() {
    // The flag goes up before the join, so that a download which watches it can end early. Joining
    // is required: the worker uses cancelled_ and self_'s target, and destroying a std::thread
    // that is still joinable ends the program.
    cancelled_ = true;
    if (worker_) worker_->join();
}

void ModelOffer::refresh() {
    const bool possible = actions_ && actions_->defaults && actions_->download && advice_.model;
    // The preferences are read afresh, so a change of engine made elsewhere is seen at the next
    // refresh().
    const bool pocketSphinx =
        possible && speech::SpeechChoice::fromPreferences(*actions_->defaults).engine != speech::engine::whisper;
    // After use() the engine is no longer PocketSphinx, so done_ is what keeps the row on screen
    // to report success. downloading() does the same if the engine is changed during a download.
    offered_ = possible && (pocketSphinx || downloading() || done_);
    setVisible(offered_);
    if (!offered_) {
        if (resized) resized();
        return;
    }
    const bool installed = speech::whisperModelInstalled(*advice_.model);
    // A model already on disk needs no download, so the button reads "Use"; startDownload() makes
    // the same check and goes straight to use().
    download_->setText(installed && !done_ ? QStringLiteral("Use") : QStringLiteral("Download"));
    download_->setVisible(!downloading() && !done_);
    progress_->setVisible(downloading());
    cancel_->setVisible(downloading());
    if (resized) resized();
}

void ModelOffer::showStatus(const QString& text, bool error) {
    status_->setText(text);
    ui::setTextColor(status_, error ? ui::red() : ui::secondaryColor(palette()));
    status_->setVisible(!text.isEmpty());
    if (resized) resized();
}

void ModelOffer::use() {
    // Starts from the saved choice, so that fields other than the engine and the model name keep
    // their values.
    speech::SpeechChoice choice = speech::SpeechChoice::fromPreferences(*actions_->defaults);
    choice.engine = speech::engine::whisper;
    choice.whisperModel = advice_.model->name;
    // Saved before chosen() is called, so a listener that reads the preferences finds the new
    // model.
    choice.save(*actions_->defaults);
    if (actions_->chosen) actions_->chosen();  // loaded in the background, used from the next recording
    done_ = true;
    showStatus(QStringLiteral("%1 is ready. Your next recording uses it.").arg(q(advice_.model->name)), false);
    refresh();
}

void ModelOffer::startDownload() {
    // worker_ being set means a download is running. Assigning a new thread over it would destroy
    // a joinable one.
    if (!offered_ || worker_ || done_) return;
    if (speech::whisperModelInstalled(*advice_.model)) {
        use();
        return;
    }
    cancelled_ = false;
    progress_->setValue(0);
    showStatus(
        QStringLiteral("Downloading %1… You can go on dictating with PocketSphinx meanwhile.").arg(q(advice_.model->name)),
        false);
    // The thread gets its own copies of the model and the download function. It uses this only for
    // the address of cancelled_.
    auto self = self_;
    const speech::WhisperModel model = *advice_.model;
    auto download = actions_->download;
    worker_ = std::make_unique<std::thread>([this, self, model, download] {
        auto progress = [self](int64_t received, int64_t total) {
            // An unknown total can't give a fraction, and zero would divide by zero.
            if (total <= 0) return;
            // With 37,000,000 of 148,000,000 bytes this gives 250, a quarter of the bar. The
            // product is taken in 64 bits, as 37,000,000,000 would not fit in 32.
            const int value = static_cast<int>(received * 1000 / total);
            const QString text = QStringLiteral("%1 of %2").arg(q(speech::megabytes(received)), q(speech::megabytes(total)));
            QMetaObject::invokeMethod(
                self->data(),
                [self, value, text] {
                    // This runs later on the window's thread, so it checks that the widget still
                    // exists and that its download is still going.
                    if (ModelOffer* o = *self; o && o->downloading()) {
                        o->progress_->setValue(value);
                        o->progress_->setToolTip(text);
                    }
                },
                Qt::QueuedConnection);
        };
        Status status = download(model, progress, &cancelled_);
        QMetaObject::invokeMethod(
            self->data(),
            [self, status] {
                if (ModelOffer* o = *self) o->finished(status);
            },
            Qt::QueuedConnection);
    });
    // Comes after worker_ is set, since downloading() reads it to swap the Download button for the
    // bar and Cancel.
    refresh();
}

// Only asks: the bar and Cancel stay until the download returns and finished() runs.
void ModelOffer::cancelDownload() { cancelled_ = true; }

void ModelOffer::finished(Status status) {
    if (worker_) {
        // Posting this call was the thread's last act, so the join is short. The reset then makes
        // downloading() false for the refresh below.
        worker_->join();
        worker_.reset();
    }
    // An empty status means success. It is tested before cancelled_, so a download that completed
    // despite a late Cancel is still put to use.
    if (!status) {
        use();
        return;
    }
    if (cancelled_) showStatus(QStringLiteral("Download cancelled. You dictate with PocketSphinx."), false);
    else showStatus(q(status->description()), true);
    refresh();
}

}  // namespace tarnwick
