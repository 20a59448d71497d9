/*
 * Lets the user edit the store's vocabulary, with an entry row on top and one row per word below
 * it. Adding and removing don't touch the word rows directly: both write a changed copy of the
 * list to the store, whose vocabulary signal makes rebuildWordRows() build the rows again. Changes
 * made elsewhere show up the same way.
 */
#include "windows/WordsPage.h"

#include "platform/Trim.h"
#include "windows/Form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tarnwick {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

WordsPage::WordsPage(Store& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* sections = nullptr;
    outer->addWidget(ui::formPage(&sections));
    words_ = new ui::FormSection(QStringLiteral("Your words"),
                                 QStringLiteral("These help the on-device recognizer hear them right, and Claude spell "
                                                "them right. Example: Dalvenport, Lanternhall, Graceloom, Habakkuk."));
    QHBoxLayout* h = words_->addRow();
    newWord_ = new QLineEdit;
    newWord_->setObjectName("newWord");
    newWord_->setPlaceholderText(QStringLiteral("A name, church, product or term"));
    newWord_->setClearButtonEnabled(true);
    addWord_ = new QPushButton(QStringLiteral("Add"));
    addWord_->setObjectName("addWord");
    addWord_->setAutoDefault(false);
    addWord_->setEnabled(false);
    h->addWidget(newWord_, 1);
    h->addWidget(addWord_);
    // Trims the same way as addWord(), so the button is enabled just when there is a word to add.
    // Return bypasses the button, which is why addWord() checks for an empty word again.
    connect(newWord_, &QLineEdit::textChanged, this,
            [this](const QString& text) { addWord_->setEnabled(!trim(text.toStdString(), " \t").empty()); });
    connect(newWord_, &QLineEdit::returnPressed, this, [this] { addWord(); });
    connect(addWord_, &QPushButton::clicked, this, [this] { addWord(); });
    sections->addWidget(words_);
    sections->addStretch(1);
    rebuildWordRows();
    storeObserver_ = store_.changed.connect([this](Store::Property p) {
        if (p == Store::Property::vocabulary) rebuildWordRows();
    });
}

void WordsPage::addWord() {
    std::string word(trim(newWord_->text().toStdString(), " \t"));
    if (word.empty()) return;
    auto vocabulary = store_.vocabulary();
    // The comparison is exact, so "Grace" and "grace" count as two words. A duplicate leaves the
    // text in the field for the user to change.
    if (std::find(vocabulary.begin(), vocabulary.end(), word) != vocabulary.end()) return;
    vocabulary.push_back(word);
    newWord_->clear();
    store_.setVocabulary(std::move(vocabulary));
}

void WordsPage::rebuildWordRows() {
    // Row 0 holds the entry field and its Add button and has to survive; only the word rows after
    // it are replaced.
    words_->removeRows(1);
    for (const auto& word : store_.vocabulary()) {
        QHBoxLayout* h = words_->addRow();
        QWidget* row = h->parentWidget();
        row->setObjectName(QStringLiteral("word:") + qs(word));
        auto* label = new QLabel(qs(word), row);
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* remove = ui::symbolButton("minus.circle", QStringLiteral("Remove %1").arg(qs(word)), row);
        // Captures a copy of the word, as the loop's reference is gone by the time of the click.
        // The list is read again at that point, so words added since the row was built aren't
        // lost.
        connect(remove, &QToolButton::clicked, this, [this, word] {
            auto vocabulary = store_.vocabulary();
            std::erase(vocabulary, word);
            store_.setVocabulary(std::move(vocabulary));
        });
        h->addWidget(label);
        h->addStretch(1);
        h->addWidget(remove);
    }
}

}  // namespace tarnwick
