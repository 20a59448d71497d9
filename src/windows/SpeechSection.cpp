/*
 * Lets the user pick the recognizer and download, use or remove Whisper models. The user's actions
 * save a SpeechChoice to the preferences and then call refresh, which works out the state of the
 * controls again from that choice, the installed models and downloadingName_. A download runs on
 * one worker thread, which posts its progress and result back to the UI thread; finishDownload
 * joins it there and may switch to the new model. Members of actions_ may be empty, and the code
 * tests for them before use.
 */
#include "windows/SpeechSection.h"

#include "speech/SpeechChoice.h"
#include "windows/ModelOffer.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

using speech::SpeechChoice;
using speech::WhisperModel;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* smallButton(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}
}  // namespace

SpeechSection::SpeechSection(SpeechModelActions actions, QWidget* parent, speech::ModelAdvice advice)
    : ui::FormSection(QStringLiteral("Speech"),
                      QStringLiteral("Recognition runs on this computer. Whisper models are kept in %1; a new "
                                     "choice is used from your next recording.")
                          .arg(q(speech::whisperModelDir().string())),
                      parent),
      actions_(std::move(actions)),
      advice_(std::move(advice)),
      self_(std::make_shared<QPointer<SpeechSection>>(this)) {
    {
        QHBoxLayout* h = addRow();
        auto* label = new QLabel(QStringLiteral("Recognizer"));
        engine_ = new QComboBox;
        engine_->setObjectName("speechEngine");
        // refresh selects by position, 0 for PocketSphinx and 1 for Whisper, so the order of these
        // two items must match it.
        engine_->addItem(QStringLiteral("PocketSphinx: built in, no download"), q(speech::engine::pocketSphinx));
        engine_->addItem(QStringLiteral("Whisper: more accurate, needs a model"), q(speech::engine::whisper));
        // activated fires for the user's own choice and not for setCurrentIndex, so refresh can
        // set the box without saving the choice again.
        connect(engine_, &QComboBox::activated, this,
                [this](int index) { setEngine(engine_->itemData(index).toString().toStdString()); });
        h->addWidget(label);
        h->addStretch(1);
        h->addWidget(engine_);
    }
    notice_ = new QLabel;
    notice_->setObjectName("speechNotice");
    notice_->setWordWrap(true);
    ui::setTextColor(notice_, ui::red());
    addRow(notice_);
    {
        // The recommended model, offered while PocketSphinx is in use; its row below shows the
        // download's progress and Cancel.
        QHBoxLayout* h = addRow();
        offer_ = ui::caption(QString());
        offer_->setObjectName("modelOffer");
        offer_->setWordWrap(true);
        offerButton_ = smallButton(QString(), "modelOfferDownload");
        connect(offerButton_, &QPushButton::clicked, this, [this] {
            if (!advice_.model) return;
            // The model may already be on disk, for example after a switch back to PocketSphinx;
            // then the click just selects it.
            if (speech::whisperModelInstalled(*advice_.model)) use(advice_.model->name);
            else startDownload(advice_.model->name);
        });
        h->addWidget(offer_, 1);
        h->addWidget(offerButton_, 0, Qt::AlignTop);
    }

    for (const WhisperModel& m : speech::whisperModels()) {
        ModelRow row;
        QHBoxLayout* h = addRow();
        auto* text = new QVBoxLayout;
        auto* name = new QLabel(q(m.name));
        name->setFont(ui::scaledFont(1.0, true));
        text->addWidget(name);
        text->addWidget(
            ui::caption(QStringLiteral("%1 on disk · %2 in memory · %3")
                            .arg(q(speech::megabytes(m.bytes)), q(speech::megabytes(m.memoryBytes)), q(m.note))));
        h->addLayout(text, 1);
        const QString id = q(m.name);
        row.state = new QLabel;
        row.state->setObjectName("state:" + id);
        row.progress = new QProgressBar;
        row.progress->setObjectName("progress:" + id);
        // The bar counts in thousandths, the scale startDownload's progress callback computes.
        row.progress->setRange(0, 1000);
        row.progress->setFixedWidth(120);
        row.download = smallButton(QStringLiteral("Download"), "download:" + id);
        row.use = smallButton(QStringLiteral("Use"), "use:" + id);
        row.remove = smallButton(QStringLiteral("Remove"), "remove:" + id);
        row.cancel = smallButton(QStringLiteral("Cancel"), "cancel:" + id);
        for (QWidget* w :
             {static_cast<QWidget*>(row.state), static_cast<QWidget*>(row.progress), static_cast<QWidget*>(row.cancel),
              static_cast<QWidget*>(row.download), static_cast<QWidget*>(row.use), static_cast<QWidget*>(row.remove)})
            h->addWidget(w);
        // The click handlers keep their own copy of the name and look the model up again when they
        // run.
        const std::string modelName = m.name;
        connect(row.download, &QPushButton::clicked, this, [this, modelName] { startDownload(modelName); });
        connect(row.use, &QPushButton::clicked, this, [this, modelName] { use(modelName); });
        connect(row.remove, &QPushButton::clicked, this, [this, modelName] { removeModel(modelName); });
        connect(row.cancel, &QPushButton::clicked, this, [this] { cancelDownload(); });
        // The map holds pointers to the row's widgets under the model's name, so refresh and the
        // download callbacks can find them.
        rows_[m.name] = row;
    }
    {
        QHBoxLayout* h = addRow();
        ownFile_ = ui::caption(QString());
        ownFile_->setObjectName("ownModel");
        auto* choose = smallButton(QStringLiteral("Model file…"), "chooseModelFile");
        connect(choose, &QPushButton::clicked, this, [this] { chooseModelFile(); });
        h->addWidget(ownFile_, 1);
        h->addWidget(choose);
    }
    error_ = new QLabel;
    error_->setObjectName("speechError");
    error_->setWordWrap(true);
    ui::setTextColor(error_, ui::red());
    addRow(error_);
    if (actions_.changed) changed_ = actions_.changed->connect([this] { refresh(); });
    refresh();
}

// The worker uses cancel_ and self_, so it has to end before the members go away. The flag asks
// the download to stop, and join waits until it has returned.
SpeechSection::~SpeechSection() {
    cancel_ = true;
    if (worker_) worker_->join();
}

QString SpeechSection::error() const {
    return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString();
}

// Hides the whole row along with the label, so an empty message leaves no gap. Passing an empty
// text clears the last error.
void SpeechSection::showError(const QString& text) {
    error_->setText(text);
    if (auto* r = error_->parentWidget()) r->setVisible(!text.isEmpty());
}

// Dereferences actions_.defaults without a test, so callers check it first. The choice is stored
// before chosen is called, so a listener that reads the preferences finds the new one.
void SpeechSection::save(const SpeechChoice& choice) {
    choice.save(*actions_.defaults);
    if (actions_.chosen) actions_.chosen();
}

void SpeechSection::showEvent(QShowEvent* event) {
    refresh();  // the command line may have changed the models or the choice
    ui::FormSection::showEvent(event);
}

// Safe to call at any time, as it changes widgets but saves nothing. Without preferences it shows
// a default SpeechChoice.
void SpeechSection::refresh() {
    const SpeechChoice choice = actions_.defaults ? SpeechChoice::fromPreferences(*actions_.defaults) : SpeechChoice{};
    const bool whisper = choice.engine == speech::engine::whisper;
    engine_->setCurrentIndex(whisper ? 1 : 0);
    const std::string notice = actions_.notice ? actions_.notice() : std::string();
    notice_->setText(q(notice));
    if (auto* r = notice_->parentWidget()) r->setVisible(!notice.empty());
    for (auto& [name, row] : rows_) {
        const WhisperModel* m = speech::findWhisperModel(name);
        const bool installed = m && speech::whisperModelInstalled(*m);
        const bool busy = downloadingName_ == name;
        // A model counts as in use only while Whisper is the engine; after a switch to
        // PocketSphinx its name may stay in the choice, and its row offers Use again.
        const bool inUse = whisper && choice.whisperModel == name;
        row.state->setText(inUse ? QStringLiteral("In use") : QString());
        row.state->setVisible(inUse);
        row.progress->setVisible(busy);
        row.cancel->setVisible(busy);
        row.download->setVisible(!installed && !busy);
        // There is a single worker, so during a download the other rows' Download buttons stay
        // visible but disabled, while the busy row shows its progress and Cancel instead.
        row.download->setEnabled(downloadingName_.empty());
        row.use->setVisible(installed && !inUse);
        row.remove->setVisible(installed);
    }
    // The offer goes away once Whisper is chosen or a download starts, and it needs both a
    // recommended model and a way to download.
    const bool offered = !whisper && advice_.model && actions_.download && downloadingName_.empty();
    if (offered) {
        const bool installed = speech::whisperModelInstalled(*advice_.model);
        offer_->setText(modelOfferText(advice_) +
                        QStringLiteral(" Until it is ready you dictate with PocketSphinx; Tarnwick then switches to it "
                                       "by itself at your next recording."));
        offerButton_->setText((installed ? QStringLiteral("Use ") : QStringLiteral("Download ")) + q(advice_.model->name));
    }
    if (auto* r = offer_->parentWidget()) r->setVisible(offered);
    // whisperModel holds either a listed model's name or the path of the user's own file. A value
    // that findWhisperModel doesn't know is taken as a path and shown as it is.
    const bool own = whisper && !speech::findWhisperModel(choice.whisperModel);
    ownFile_->setText(own ? QStringLiteral("In use: %1").arg(q(choice.whisperModel))
                          : QStringLiteral("Or use a Whisper model file (ggml) you already have."));
}

void SpeechSection::setEngine(const std::string& engine) {
    if (!actions_.defaults) return;
    SpeechChoice choice = SpeechChoice::fromPreferences(*actions_.defaults);
    choice.engine = engine;
    save(choice);
    showError({});
    // The choice is saved even if the model fails this check. Whisper then stays selected with the
    // reason shown, and a later download of the missing model completes it through finishDownload.
    if (engine == speech::engine::whisper && actions_.check) {
        if (auto why = actions_.check(speech::whisperModelFile(choice.whisperModel)))
            showError(QStringLiteral("The Whisper model %1 %2 Download a model below, or choose a model file.")
                          .arg(q(speech::whisperModelFile(choice.whisperModel).string()), q(*why)));
    }
    refresh();
}

void SpeechSection::use(const std::string& model) {
    if (!actions_.defaults) return;
    SpeechChoice choice = SpeechChoice::fromPreferences(*actions_.defaults);
    choice.engine = speech::engine::whisper;
    choice.whisperModel = model;
    save(choice);
    showError({});
    refresh();
}

void SpeechSection::removeModel(const std::string& name) {
    const WhisperModel* m = speech::findWhisperModel(name);
    if (!m || !actions_.remove) return;
    // A Status that tests true carries an error. In that case the choice is left as it was, since
    // the model may still be there.
    if (Status status = actions_.remove(*m)) {
        showError(q(status->description()));
    } else if (actions_.defaults) {
        SpeechChoice choice = SpeechChoice::fromPreferences(*actions_.defaults);
        // The removed model was the one in use, so dictation falls back to the built-in
        // recognizer. Removing a model that isn't in use leaves the choice alone.
        if (choice.engine == speech::engine::whisper && choice.whisperModel == name) {
            choice.engine = speech::engine::pocketSphinx;
            save(choice);
        }
        showError({});
    }
    refresh();
}

void SpeechSection::startDownload(const std::string& name) {
    const WhisperModel* m = speech::findWhisperModel(name);
    // worker_ stays set until finishDownload has joined the thread, so a second start before then
    // is ignored.
    if (!m || !actions_.download || worker_) return;
    downloadingName_ = name;
    // Must be cleared before the thread starts, or a cancel left from an earlier download would
    // stop this one.
    cancel_ = false;
    showError({});
    rows_[name].progress->setValue(0);
    refresh();
    // The thread reports through queued calls, which do nothing once the section is gone.
    auto self = self_;
    // The thread works on copies of the model and the download function, so it doesn't depend on
    // this call's locals.
    const WhisperModel model = *m;
    auto download = actions_.download;
    worker_ = std::make_unique<std::thread>([this, self, model, download] {
        auto progress = [self, name = model.name](int64_t received, int64_t total) {
            // An unknown total gives no fraction and would divide by zero, so the bar stays where
            // it is.
            if (total <= 0) return;
            // Multiplying first keeps the fraction in whole numbers: 3 of 12 bytes gives 3000 / 12
            // = 250, a quarter of the bar, where 3 / 12 would already be 0.
            const int value = static_cast<int>(received * 1000 / total);
            QMetaObject::invokeMethod(
                self->data(),
                [self, name, value] {
                    if (SpeechSection* s = *self) s->rows_[name].progress->setValue(value);
                },
                Qt::QueuedConnection);
        };
        Status status = download(model, progress, &cancel_);
        // Queued like the progress calls, so it runs on the UI thread after those posted earlier.
        // The worker couldn't join itself.
        QMetaObject::invokeMethod(
            self->data(),
            [self, name = model.name, status] {
                if (SpeechSection* s = *self) s->finishDownload(name, status);
            },
            Qt::QueuedConnection);
    });
}

// Only raises the flag. The row stays busy until the download function returns and finishDownload
// runs.
void SpeechSection::cancelDownload() { cancel_ = true; }

void SpeechSection::finishDownload(const std::string& name, Status status) {
    if (worker_) {
        // Posting this call was the worker's last step, so the join hardly waits. Resetting
        // worker_ is what allows the next download.
        worker_->join();
        worker_.reset();
    }
    downloadingName_.clear();
    // On failure the choice stays and the error is shown. On success a PocketSphinx user is
    // switched to the new model; with Whisper already chosen, the choice is kept and chosen is
    // just called again.
    if (status) showError(q(status->description()));
    else if (actions_.defaults && SpeechChoice::fromPreferences(*actions_.defaults).engine != speech::engine::whisper)
        use(name);                                // the user downloaded it to dictate with it
    else if (actions_.chosen) actions_.chosen();  // the chosen model may be the one that was missing
    refresh();
}

void SpeechSection::chooseModelFile() {
    if (!actions_.chooseFile || !actions_.defaults) return;
    auto file = actions_.chooseFile();
    if (!file) return;
    // Unlike setEngine, this checks before saving, so a file that is turned down leaves the
    // previous choice in force.
    if (actions_.check) {
        if (auto why = actions_.check(*file)) {
            showError(QStringLiteral("The Whisper model %1 %2").arg(q(file->string()), q(*why)));
            return;
        }
    }
    SpeechChoice choice = SpeechChoice::fromPreferences(*actions_.defaults);
    choice.engine = speech::engine::whisper;
    // The path goes into the same field as a model name; refresh tells the two apart by looking it
    // up in the list.
    choice.whisperModel = file->string();
    save(choice);
    showError({});
    refresh();
}

}  // namespace tarnwick
