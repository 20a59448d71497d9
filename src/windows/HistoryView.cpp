/*
 * Shows the store's history as a scrolling column of rows and keeps it in step with the store and
 * the search field. A change in either ends in reload, which takes a fresh list of pointers to the
 * matching entries, drops the old rows and has showMore build new ones a page at a time; scrolling
 * near the bottom builds further pages. Row buttons carry the entry's id rather than a pointer and
 * look the entry up again when clicked. Which entries show their raw text is kept by id, apart
 * from the widgets, so rebuilding the rows does not lose it.
 */
#include "windows/HistoryView.h"

#include "store/HistorySearch.h"
#include "windows/Form.h"
#include "windows/Symbols.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace tarnwick {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A list row with a hairline under it.
class Row : public QWidget {
protected:
    // The 16 pixel inset matches the side margins makeRow gives the row's layout, so the line ends
    // where the text does: a row 400 wide gets a line from 16 to 384. The colour is read at each
    // paint and so follows a palette change.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Midlight));
        p.drawLine(16, height() - 1, width() - 16, height() - 1);
    }
};

QFont boldCaption() {
    QFont f = ui::captionFont();
    f.setBold(true);
    return f;
}
}  // namespace

// Formats through ICU with a medium date and a short time, in the locale Qt reports. If ICU cannot
// make a formatter, Qt's own short format is used, so the row still gets a date.
QString formatHistoryDate(Date date) {
    icu::Locale locale(QLocale().name().toStdString().c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    // The count is taken as seconds, while ICU and Qt both want milliseconds: 90 becomes 90000.
    double ms = date.time_since_epoch().count() * 1000.0;
    if (!format) return QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(ms)), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(ms, text);
    std::string utf8;
    text.toUTF8String(utf8);
    return qs(utf8);
}

// Builds the header, the empty state and the list first and connects the signals after that,
// because reload touches the stack, the scroll area and the row layout.
HistoryView::HistoryView(Store& store, QWidget* parent) : QWidget(parent), store_(store) {
    setWindowTitle(QStringLiteral("Tarnwick History"));
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 16, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("History"));
    title->setFont(ui::scaledFont(1.55, true));
    weekLabel_ = ui::caption({});
    weekLabel_->setObjectName("weekLine");
    weekLabel_->setWordWrap(false);
    titles->addWidget(title);
    titles->addWidget(weekLabel_);
    header->addLayout(titles);
    header->addStretch(1);
    search_ = new QLineEdit;
    search_->setObjectName("search");
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(220);
    header->addWidget(search_, 0, Qt::AlignVCenter);
    outer->addLayout(header);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    ui::setTextColor(divider, ui::tertiaryColor(palette()));
    outer->addWidget(divider);

    // The order of the pages matters: the empty state is added first and gets index 0, the list
    // gets index 1. reload and showsEmptyState use these numbers directly.
    stack_ = new QStackedWidget;
    // Empty state: the symbol, "Nothing yet" and its description, centred.
    auto* empty = new QWidget;
    empty->setObjectName("emptyState");
    empty->setBackgroundRole(QPalette::Base);
    empty->setAutoFillBackground(true);
    auto* ev = new QVBoxLayout(empty);
    ev->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(ui::symbolForLabel("waveform", ui::secondaryColor(palette()), 44));
    icon->setAlignment(Qt::AlignCenter);
    auto* nothing = new QLabel(QStringLiteral("Nothing yet"));
    nothing->setFont(ui::scaledFont(1.35, true));
    nothing->setAlignment(Qt::AlignCenter);
    auto* description = ui::caption(QStringLiteral("Everything you dictate lands here, so nothing is ever lost."));
    description->setFont(QApplication::font());
    description->setAlignment(Qt::AlignCenter);
    ev->addWidget(icon);
    ev->addSpacing(6);
    ev->addWidget(nothing);
    ev->addWidget(description);
    ev->addStretch(1);
    stack_->addWidget(empty);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    list_->setObjectName("list");
    list_->setBackgroundRole(QPalette::Base);
    list_->setAutoFillBackground(true);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // This stretch stays the last item of the layout. It takes up the spare height so that a few
    // rows sit at the top, and showMore inserts in front of it.
    rows_->addStretch(1);
    // The list already has its layout here, which QScrollArea needs in order to size the widget it
    // is given.
    scroll_->setWidget(list_);
    scroll_->viewport()->setBackgroundRole(QPalette::Base);
    stack_->addWidget(scroll_);
    outer->addWidget(stack_, 1);

    // Each edit of the text filters again and goes back to the top, since an old scroll position
    // means nothing in a different result.
    connect(search_, &QLineEdit::textChanged, this, [this] { reload(false); });
    // Builds the next page while there are still up to 200 pixels to go. With a maximum of 3000,
    // reaching 2800 is enough, so the reader seldom meets the end of the made rows.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value >= scroll_->verticalScrollBar()->maximum() - 200) showMore();
    });
    // A history change rebuilds the rows but keeps the place; a new word count only replaces the
    // header text and leaves the rows alone.
    observer_ = store_.changed.connect([this](Store::Property p) {
        if (p == Store::Property::history) reload(true);
        if (p == Store::Property::wordsThisWeek) weekLabel_->setText(weekLine());
    });
    // The connections above only report later changes, so the first contents are filled in by
    // hand.
    weekLabel_->setText(weekLine());
    reload(false);
}

// The number is written with the locale's grouping, so 12345 reads "12,345 words this week · no
// limits" in US English.
QString HistoryView::weekLine() const {
    return QLocale().toString(store_.wordsThisWeek()) + QStringLiteral(" words this week · no limits");
}

// The result points into the store's history and is good only until that history changes; take a
// new one rather than keep it.
std::vector<const HistoryItem*> HistoryView::filtered() const {
    return searchHistory(store_.history(), search_->text().toStdString());
}

// Goes through the field, so its textChanged signal does the reload. Setting the text it already
// holds emits nothing and leaves the list as it is.
void HistoryView::setQuery(const QString& query) { search_->setText(query); }
QString HistoryView::query() const { return search_->text(); }
bool HistoryView::showsEmptyState() const { return stack_->currentIndex() == 0; }

// Null for an entry the search leaves out and also for a listed one whose page has not been built
// yet, so callers have to check.
QWidget* HistoryView::rowFor(const std::string& id) const {
    auto it = rowById_.find(id);
    return it == rowById_.end() ? nullptr : it->second;
}

// Looks through all listed entries, including those without a row, but not through entries the
// current search hides.
const HistoryItem* HistoryView::find(const std::string& id) const {
    for (const HistoryItem* item : listed_)
        if (item->id == id) return item;
    return nullptr;
}

// Replaces the list and all its rows. The row count and scroll position have to be read before
// anything is removed, as both are lost with the old rows.
void HistoryView::reload(bool keepPosition) {
    // A new dictation or a deletion keeps the reader where they were; a new search starts at the top.
    size_t keep = keepPosition ? made_ : 0;
    int position = keepPosition ? scroll_->verticalScrollBar()->value() : 0;
    listed_ = filtered();
    for (auto& [id, row] : rowById_) {
        // Later, not now: the row may hold the button whose click removed it.
        rows_->removeWidget(row);
        // Hiding and unparenting take the row out of the list at once, even though the object
        // lives on until the event loop deletes it.
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    rowById_.clear();
    made_ = 0;
    // An empty result shows the empty state whether the history itself is empty or the search
    // found nothing.
    stack_->setCurrentIndex(listed_.empty() ? 0 : 1);
    // One page is always made, then more until at least as many rows exist as before. With 120
    // made and 130 listed, two pages suffice. The limit by the list's size ends the loop after
    // deletions: with 100 made and 99 left it stops at 99, where showMore has nothing more to add.
    showMore();
    while (made_ < std::min(keep, listed_.size())) showMore();
    // The scroll bar limits a value to its current range, and that range fits the new rows only
    // after they are laid out. Setting the position from the event loop gives the layout its turn
    // first.
    QPointer<QScrollArea> scroll = scroll_;
    QTimer::singleShot(0, scroll_, [scroll, position] {
        if (scroll) scroll->verticalScrollBar()->setValue(position);
    });
}

// Appends up to rowsPerPage rows, continuing at made_, which is both the number of rows built and
// the index of the next entry. With 130 entries the calls stop at 60, 120 and 130; a further call
// does nothing.
void HistoryView::showMore() {
    size_t until = std::min(listed_.size(), made_ + size_t(rowsPerPage));
    for (; made_ < until; ++made_) {
        QWidget* row = makeRow(*listed_[made_]);
        rows_->insertWidget(rows_->count() - 1, row);  // before the closing stretch
        rowById_[listed_[made_]->id] = row;
    }
}

// Builds the fixed parts of a row and leaves the text that depends on the raw or cleaned choice to
// updateRow. The object names given here are what updateRow finds the widgets by, so both must
// change together.
QWidget* HistoryView::makeRow(const HistoryItem& item) {
    auto* row = new Row;
    row->setObjectName(qs(item.id));
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(16, 10, 16, 10);
    v->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    QPalette pal = palette();
    // An entry with a command leads with its instruction and gets no raw toggle further down.
    if (item.command) {
        auto* wand = new QLabel;
        wand->setPixmap(ui::symbolForLabel("wand.and.stars", ui::orange(), 13));
        auto* instruction = new QLabel(qs(*item.command));
        instruction->setObjectName("instruction");
        // Plain text is forced here and on the other labels with entry text; otherwise QLabel may
        // take words that look like markup for rich text.
        instruction->setTextFormat(Qt::PlainText);
        instruction->setFont(boldCaption());
        ui::setTextColor(instruction, ui::orange());
        auto* pair = new QHBoxLayout;
        pair->setSpacing(3);
        pair->addWidget(wand);
        pair->addWidget(instruction);
        line->addLayout(pair);
    }
    auto* app = new QLabel(item.app.empty() ? QStringLiteral("Clipboard") : qs(item.app));
    app->setObjectName("app");
    app->setTextFormat(Qt::PlainText);
    app->setFont(boldCaption());
    ui::setTextColor(app, ui::secondaryColor(pal));
    auto* date = new QLabel(formatHistoryDate(item.date));
    date->setObjectName("date");
    date->setFont(ui::captionFont());
    ui::setTextColor(date, ui::tertiaryColor(pal));
    line->addWidget(app);
    line->addWidget(date);
    line->addStretch(1);
    // The button handlers outlive this call and the item reference may not, so each keeps its own
    // copy of the id.
    std::string id = item.id;
    if (!item.command) {
        auto* toggle = ui::linkButton({});
        toggle->setObjectName("toggleRaw");
        toggle->setFont(ui::captionFont());
        connect(toggle, &QPushButton::clicked, this, [this, id] { toggleRaw(id); });
        line->addWidget(toggle);
    }
    auto* copyButton = new QPushButton(QStringLiteral("Copy"));
    copyButton->setObjectName("copy");
    copyButton->setFont(ui::captionFont());
    copyButton->setAutoDefault(false);
    connect(copyButton, &QPushButton::clicked, this, [this, id] { copy(id); });
    auto* trash = ui::symbolButton("trash", QStringLiteral("Delete"));
    trash->setObjectName("delete");
    trash->setIconSize(QSize(14, 14));
    connect(trash, &QToolButton::clicked, this, [this, id] { remove(id); });
    line->addWidget(copyButton);
    line->addWidget(trash);
    v->addLayout(line);

    auto* text = new QLabel;
    text->setObjectName("text");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setCursor(Qt::IBeamCursor);
    v->addWidget(text);
    updateRow(row, item);
    return row;
}

// Sets what differs between the two views of an entry. It serves new rows as well as toggled ones,
// so an entry left on raw comes back raw after a reload.
void HistoryView::updateRow(QWidget* row, const HistoryItem& item) {
    bool raw = showsRaw(item.id);
    // Rows with a command have no toggle, hence the check.
    if (auto* toggle = row->findChild<QPushButton*>("toggleRaw"))
        toggle->setText(raw ? QStringLiteral("Show cleaned") : QStringLiteral("Show what I said"));
    auto* text = row->findChild<QLabel*>("text");
    text->setText(qs(raw ? item.raw : item.cleaned));
    ui::setTextColor(text, raw ? ui::secondaryColor(palette()) : palette().color(QPalette::WindowText));
}

void HistoryView::toggleRaw(const std::string& id) {
    // erase returns 0 when the id was not in the set, and only then is it inserted, so each call
    // flips the state.
    if (!showRaw_.erase(id)) showRaw_.insert(id);
    const HistoryItem* item = find(id);
    // The choice is recorded even without a row; it then takes effect when the row is made.
    if (QWidget* row = rowFor(id); row && item) updateRow(row, *item);
}

// Copies the version the row currently shows, raw or cleaned. An id outside the current list
// leaves the clipboard untouched.
void HistoryView::copy(const std::string& id) {
    const HistoryItem* item = find(id);
    if (!item) return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(showsRaw(id) ? item->raw : item->cleaned));
}

// Touches no widget here: the row goes when the store reports the history change and the observer
// reloads.
void HistoryView::remove(const std::string& id) { store_.deleteHistoryItem(id); }

}  // namespace tarnwick
