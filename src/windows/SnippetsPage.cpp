/*
 * Shows the store's snippets as a column of editable blocks with an Add button below them. A
 * control changes a copy of the store's list and writes it back; the store's change notice then
 * leads to syncSnippets, which brings the widgets in line. snippetIds_ holds the ids of the blocks
 * on screen in row order, which tells an edited text from an added, removed or moved snippet.
 * While applyingSnippets_ is set, the code itself is filling widgets and updateSnippet writes
 * nothing.
 */
#include "windows/SnippetsPage.h"

#include "windows/Form.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace tarnwick {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

SnippetsPage::SnippetsPage(Store& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* sections = nullptr;
    outer->addWidget(ui::formPage(&sections));
    snippets_ = new ui::FormSection(
        QStringLiteral("Snippets"),
        QStringLiteral("Say the trigger phrase and Tarnwick types the full text, word for word. Try “my address”, “my "
                       "Zoom link”, “church office hours”."));
    QHBoxLayout* h = snippets_->addRow();
    auto* add = new QPushButton(QStringLiteral("Add snippet"));
    add->setObjectName("addSnippet");
    add->setAutoDefault(false);
    // No block is built here: the longer list comes back through the store's notice, and its extra
    // id makes syncSnippets rebuild.
    connect(add, &QPushButton::clicked, this, [this] {
        auto snippets = store_.snippets();
        snippets.push_back(Snippet::make());
        store_.setSnippets(std::move(snippets));
    });
    h->addWidget(add);
    h->addStretch(1);
    sections->addWidget(snippets_);
    sections->addStretch(1);
    rebuildSnippetBlocks();
    storeObserver_ = store_.changed.connect([this](Store::Property p) {
        if (p == Store::Property::snippets) syncSnippets();
    });
}

// Looks the snippet up by id in a fresh copy of the list, so edits made elsewhere since the block
// was built are kept. An id that is no longer in the store is ignored and nothing is written.
void SnippetsPage::updateSnippet(const std::string& id, const std::function<void(Snippet&)>& edit) {
    if (applyingSnippets_) return;
    auto snippets = store_.snippets();
    auto it = std::find_if(snippets.begin(), snippets.end(), [&](const Snippet& s) { return s.id == id; });
    if (it == snippets.end()) return;
    edit(*it);
    store_.setSnippets(std::move(snippets));
}

void SnippetsPage::rebuildSnippetBlocks() {
    applyingSnippets_ = true;
    // The last row holds the Add button and must survive. With two snippets there are three rows:
    // rows 0 and 1 go, and the new blocks are inserted from index 0, above the button.
    snippets_->removeRows(0, snippets_->rowCount() - 1);
    snippetIds_.clear();
    int index = 0;
    for (const Snippet& snippet : store_.snippets()) {
        snippetIds_.push_back(snippet.id);
        QHBoxLayout* h = snippets_->insertRow(index++);
        QWidget* row = h->parentWidget();
        row->setObjectName(QStringLiteral("snippet:") + qs(snippet.id));
        auto* block = new QVBoxLayout;
        block->setContentsMargins(0, 4, 0, 4);
        block->setSpacing(6);
        auto* line = new QHBoxLayout;
        auto* trigger = new QLineEdit(qs(snippet.trigger), row);
        trigger->setObjectName("trigger");
        trigger->setPlaceholderText(QStringLiteral("When I say…"));
        auto* remove = ui::symbolButton("minus.circle", QStringLiteral("Remove snippet"), row);
        line->addWidget(trigger, 1);
        line->addWidget(remove);
        auto* text = new QPlainTextEdit(row);
        text->setObjectName("text");
        text->setPlainText(qs(snippet.text));
        text->setFixedHeight(54);
        text->setTabChangesFocus(true);
        block->addLayout(line);
        block->addWidget(text);
        h->addLayout(block);
        // The handlers outlive this loop and the list it walks, so they capture their own copy of
        // the id.
        std::string id = snippet.id;
        connect(trigger, &QLineEdit::textEdited, this, [this, id](const QString& value) {
            updateSnippet(id, [&](Snippet& s) { s.trigger = value.toStdString(); });
        });
        // Unlike textEdited above, textChanged also fires when the code sets the text, which is
        // why updateSnippet checks applyingSnippets_.
        connect(text, &QPlainTextEdit::textChanged, this,
                [this, id, text] { updateSnippet(id, [&](Snippet& s) { s.text = text->toPlainText().toStdString(); }); });
        connect(remove, &QToolButton::clicked, this, [this, id] {
            auto snippets = store_.snippets();
            std::erase_if(snippets, [&](const Snippet& s) { return s.id == id; });
            store_.setSnippets(std::move(snippets));
        });
    }
    applyingSnippets_ = false;
}

void SnippetsPage::syncSnippets() {
    const auto& snippets = store_.snippets();
    // The sizes are compared first because std::equal would otherwise read past the end of
    // snippetIds_. Order counts too: ids a, b against b, a lead to a rebuild.
    bool sameBlocks = snippets.size() == snippetIds_.size() &&
                      std::equal(snippets.begin(), snippets.end(), snippetIds_.begin(),
                                 [](const Snippet& s, const std::string& id) { return s.id == id; });
    if (!sameBlocks) {
        rebuildSnippetBlocks();
        return;
    }
    // A keystroke in a block: the blocks stay (keeping focus and cursor); only text written
    // elsewhere is brought in.
    applyingSnippets_ = true;
    for (size_t i = 0; i < snippets.size(); ++i) {
        QWidget* row = snippets_->row(int(i));
        auto* trigger = row->findChild<QLineEdit*>("trigger");
        auto* text = row->findChild<QPlainTextEdit*>("text");
        // Setting a text moves the cursor, so a field that already matches the store is left
        // alone, as is the one being typed in.
        if (trigger->text() != qs(snippets[i].trigger)) trigger->setText(qs(snippets[i].trigger));
        if (text->toPlainText() != qs(snippets[i].text)) text->setPlainText(qs(snippets[i].text));
    }
    applyingSnippets_ = false;
}

}  // namespace tarnwick
