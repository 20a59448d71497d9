/*
 * Lays out a settings form and keeps it in step with the Store. What the user changes is written
 * to the Store by small handlers; storeChanged reads a value back into its controls when the Store
 * signals that property. That return path holds back widget signals, so showing a value does not
 * save it again. The per-app rows are not edited in place: handlers replace the whole tone map,
 * and rebuildAppRows makes the rows anew from it.
 */
#include "windows/StylesPage.h"

#include "windows/Form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace tarnwick {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Each entry carries its Tone as an integer in the item data. Selecting and reading both go
// through that data, so the order of allTones decides only how the list looks.
QComboBox* toneCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    for (Tone tone : allTones) combo->addItem(qs(label(tone)), int(tone));
    return combo;
}

// A tone missing from the list makes findData return -1, which leaves the combo with nothing
// selected.
void selectTone(QComboBox* combo, Tone tone) {
    QSignalBlocker block(combo);
    combo->setCurrentIndex(combo->findData(int(tone)));
}

// Applications in the order people read a list of names: "kitty" among the k's, not after "Z".
bool byName(const std::string& a, const std::string& b) {
    // Names that differ only in case compare as equal here, so callers use a stable sort to keep
    // such names in a predictable order.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

}  // namespace

StylesPage::StylesPage(Store& store, WindowServices services, QWidget* parent)
    : QWidget(parent), store_(store), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* sections = nullptr;
    outer->addWidget(ui::formPage(&sections));

    auto* general = new ui::FormSection(
        {}, QStringLiteral("Tarnwick writes differently depending on the app you're in. Only the app's name is used — "
                           "it never looks at your screen."));
    {
        QHBoxLayout* h = general->addRow();
        h->addWidget(new QLabel(QStringLiteral("Everywhere else")));
        h->addStretch(1);
        defaultTone_ = toneCombo(nullptr);
        defaultTone_->setObjectName("defaultTone");
        h->addWidget(defaultTone_);
        // activated fires only when the user picks an entry, not when selectTone sets the index.
        connect(defaultTone_, &QComboBox::activated, this,
                [this](int index) { store_.setDefaultTone(Tone(defaultTone_->itemData(index).toInt())); });
    }
    if (!services_.desktop.styles.empty()) {
        auto* note = ui::caption(qs(services_.desktop.styles));
        note->setObjectName("desktopStyles");
        note->setWordWrap(true);
        general->addRow(note);
    }
    scripture_ = new QCheckBox(QStringLiteral("Format Bible references (John 3:16, 1 Corinthians 13:4–7)"));
    scripture_->setObjectName("scripture");
    // toggled also fires when code changes the box, which is why updateScripture has to block it.
    connect(scripture_, &QCheckBox::toggled, this, [this](bool on) { store_.setScriptureFormatting(on); });
    general->addRow(scripture_);
    sections->addWidget(general);

    perApp_ = new ui::FormSection(QStringLiteral("Per app"));
    {
        QHBoxLayout* h = perApp_->addRow();
        newAppButton_ = new QPushButton(QStringLiteral("Choose an app…"));
        newAppButton_->setObjectName("newApp");
        newAppButton_->setFixedWidth(200);
        newAppButton_->setAutoDefault(false);
        auto* menu = new QMenu(newAppButton_);
        newAppButton_->setMenu(menu);
        // Filled again at each opening, so the list shows the apps running at that moment.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            std::vector<std::string> names = services_.runningApps ? services_.runningApps() : std::vector<std::string>{};
            std::erase_if(names, [](const std::string& n) { return n.empty(); });
            // The first sort is by exact bytes, because unique only drops neighbours; the second
            // puts the names in reading order. "kitty", "Zed", "kitty", "Kitty" becomes "Kitty",
            // "Zed", "kitty" after unique, then "Kitty", "kitty", "Zed".
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            std::stable_sort(names.begin(), names.end(), byName);
            // Picking a name only notes it in newApp_ and enables Add; the Store is not touched
            // yet. The action copies the name because this vector is gone by the time it runs.
            for (const auto& name : names)
                menu->addAction(qs(name), this, [this, name] {
                    newApp_ = name;
                    newAppButton_->setText(qs(name));
                    addApp_->setEnabled(true);
                });
            if (names.empty()) menu->addAction(QStringLiteral("No open apps"))->setEnabled(false);
        });
        newAppTone_ = toneCombo(nullptr);
        newAppTone_->setObjectName("newAppTone");
        selectTone(newAppTone_, Tone::casual);
        newAppTone_->setAccessibleName(QStringLiteral("Style"));
        addApp_ = new QPushButton(QStringLiteral("Add"));
        addApp_->setObjectName("addApp");
        addApp_->setAutoDefault(false);
        addApp_->setEnabled(false);
        connect(addApp_, &QPushButton::clicked, this, [this] {
            if (newApp_.empty()) return;
            auto tones = store_.appTones();
            // An app that already has a style gets the new one in its place, as the map holds one
            // tone per name. The key must be used before newApp_ is cleared below.
            tones[newApp_] = Tone(newAppTone_->currentData().toInt());
            newApp_.clear();
            newAppButton_->setText(QStringLiteral("Choose an app…"));
            addApp_->setEnabled(false);
            store_.setAppTones(std::move(tones));
        });
        // The style list gives way first so the row fits the fixed window.
        newAppTone_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        newAppTone_->setMinimumContentsLength(14);
        h->addWidget(newAppButton_);
        h->addWidget(newAppTone_, 1);
        h->addWidget(addApp_);
    }
    sections->addWidget(perApp_);
    sections->addStretch(1);

    selectTone(defaultTone_, store_.defaultTone());
    updateScripture();
    rebuildAppRows();
    // Connected last, so a change can't reach storeChanged before the widgets it updates exist.
    storeObserver_ = store_.changed.connect([this](Store::Property p) { storeChanged(p); });
}

void StylesPage::storeChanged(Store::Property property) {
    switch (property) {
        case Store::Property::defaultTone: selectTone(defaultTone_, store_.defaultTone()); break;
        case Store::Property::scriptureFormatting: updateScripture(); break;
        case Store::Property::appTones: rebuildAppRows(); break;
        default: break;
    }
}

void StylesPage::updateScripture() {
    QSignalBlocker block(scripture_);
    scripture_->setChecked(store_.scriptureFormatting());
}

void StylesPage::rebuildAppRows() {
    // The picker row from the constructor has to stay, so one row is left out of the removal: with
    // three apps there are four rows and three go. New rows are inserted from index 0 and so land
    // above the picker.
    perApp_->removeRows(0, perApp_->rowCount() - 1);
    int index = 0;
    std::vector<std::pair<std::string, Tone>> apps(store_.appTones().begin(), store_.appTones().end());
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return byName(a.first, b.first); });
    for (const auto& [name, tone] : apps) {
        QHBoxLayout* h = perApp_->insertRow(index++);
        QWidget* row = h->parentWidget();
        row->setObjectName(QStringLiteral("app:") + qs(name));
        auto* label = new QLabel(qs(name), row);
        // Without this a label guesses the format, and an app name containing markup would be
        // shown as rich text.
        label->setTextFormat(Qt::PlainText);
        auto* combo = toneCombo(row);
        combo->setFixedWidth(240);
        combo->setAccessibleName(qs(name));
        selectTone(combo, tone);
        // The handlers run long after the local list is gone, so each keeps its own copy of the
        // name.
        std::string key = name;
        connect(combo, &QComboBox::activated, this, [this, combo, key](int i) {
            // Starts from the Store's current map rather than the one the row was built from, so
            // changes made to other apps since then are kept.
            auto tones = store_.appTones();
            tones[key] = Tone(combo->itemData(i).toInt());
            store_.setAppTones(std::move(tones));
        });
        auto* remove = ui::symbolButton("minus.circle", QStringLiteral("Remove %1").arg(qs(name)), row);
        connect(remove, &QToolButton::clicked, this, [this, key] {
            auto tones = store_.appTones();
            tones.erase(key);
            store_.setAppTones(std::move(tones));
        });
        h->addWidget(label);
        h->addStretch(1);
        h->addWidget(combo);
        h->addWidget(remove);
    }
}

}  // namespace tarnwick
