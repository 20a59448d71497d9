/*
 * Saves, replaces and puts back the clipboard and the primary selection through Qt, and counts the
 * changes to each. A write remembers the address of the QMimeData it hands to Qt, so the change
 * handler can tell our own write from another program's and leave it uncounted there. The two
 * counters are moved by writes, by notifications and by a query that finds the ownership lost.
 * Snapshots come from Qt, or, for another program's clipboard on X11, from readX11Clipboard.
 */
#include "insertion/x11/QtClipboard.h"

#include "insertion/x11/X11ClipboardReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tarnwick {

QtClipboard::QtClipboard() {
    auto* clipboard = QGuiApplication::clipboard();
    connection_ = QObject::connect(clipboard, &QClipboard::changed, [this](QClipboard::Mode mode) {
        auto* cb = QGuiApplication::clipboard();
        if (mode == QClipboard::Selection) {
            // The pointers are compared but not followed, since Qt owns the object and may already
            // have deleted it. Asking for the ownership as well keeps a stale address from passing
            // for our data.
            if (primaryOurs_ && cb->ownsSelection() && cb->mimeData(QClipboard::Selection) == primaryOurs_) return;
            primaryOurs_ = nullptr;
            ++primaryCount_;
            return;
        }
        if (mode != QClipboard::Clipboard) return;
        // Our own write is counted where it is made.
        if (ours_ && cb->ownsClipboard() && cb->mimeData(QClipboard::Clipboard) == ours_) return;
        ours_ = nullptr;
        ++count_;
    });
}

// The handler captures this and is connected without a context object, so Qt would go on calling
// it after destruction without this.
QtClipboard::~QtClipboard() { QObject::disconnect(connection_); }

bool QtClipboard::isSyntheticType(const std::string& type) {
    static const char* protocol[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                     "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "SAVE_TARGETS"};
    for (auto* p : protocol)
        if (type == p) return true;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return type.rfind("application/x-qt-", 0) == 0;
}

namespace {
ClipboardSnapshot snapshotOf(QClipboard::Mode mode) {
    ClipboardSnapshot out;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    if (!data) return out;
    for (const QString& format : data->formats()) {
        std::string type = format.toStdString();
        if (QtClipboard::isSyntheticType(type)) continue;
        QByteArray bytes = data->data(format);
        // A type whose data cannot be read is left out; our own markers are legitimately empty.
        if (bytes.isEmpty() && type != transientMarkerType) continue;
        out.emplace_back(std::move(type), bytes.toStdString());
    }
    return out;
}

// The result has no owner until setMimeData takes it. Sizes are passed along, so zero bytes inside
// the data survive.
QMimeData* mimeDataOf(const ClipboardSnapshot& items) {
    auto* data = new QMimeData;
    for (auto& [type, bytes] : items)
        data->setData(QString::fromStdString(type), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return data;
}
}  // namespace

ClipboardSnapshot QtClipboard::snapshot() {
    // Another program's clipboard on X11 is read on a connection of our own, within one time
    // and byte budget: Qt would wait for each type in turn, without a limit on size.
    auto* clipboard = QGuiApplication::clipboard();
    // An empty snapshot still counts as an answer here; a missing one falls through to Qt. Our own
    // clipboard is not read this way: the request would need an answer from this process, which is
    // busy waiting for it.
    if (QGuiApplication::platformName() == "xcb" && !clipboard->ownsClipboard())
        if (auto read = readX11Clipboard(X11ClipboardLimits{}, &isSyntheticType)) return asQtFormats(std::move(*read));
    return snapshotOf(QClipboard::Clipboard);
}

void QtClipboard::own(QMimeData* data) {
    // Both are set before the call, since Qt can report the change from inside it: the handler
    // must already recognise the data, or one write would be counted twice.
    ours_ = data;
    ++count_;
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    // Qt may refuse (no X server): then it is not ours.
    if (!QGuiApplication::clipboard()->ownsClipboard()) ours_ = nullptr;
}

void QtClipboard::restore(const ClipboardSnapshot& items) {
    if (items.empty()) {
        ours_ = nullptr;
        ++count_;
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        return;
    }
    own(mimeDataOf(items));
}

void QtClipboard::writeText(const std::string& text, bool transient) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    if (transient) {
        data->setData(transientMarkerType, QByteArray());
        data->setData(passwordManagerHintType, QByteArray("secret"));
    }
    own(data);
}

uint64_t QtClipboard::changeCount() {
    // Losing the ownership of what we wrote is a change even when no notification came yet.
    if (ours_ && !QGuiApplication::clipboard()->ownsClipboard()) {
        // Forgotten at once, so later queries do not count the same loss again. The notification
        // that follows can still move the count, so compare counts for being different, not for
        // how far apart they are.
        ours_ = nullptr;
        ++count_;
    }
    return count_;
}

std::optional<std::string> QtClipboard::text() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

std::optional<std::string> QtClipboard::primaryText() {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Selection);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

bool QtClipboard::hasPrimary() { return QGuiApplication::clipboard()->supportsSelection(); }

ClipboardSnapshot QtClipboard::primarySnapshot() {
    if (!hasPrimary()) return {};
    return snapshotOf(QClipboard::Selection);
}

uint64_t QtClipboard::primaryChangeCount() {
    if (primaryOurs_ && !QGuiApplication::clipboard()->ownsSelection()) {
        primaryOurs_ = nullptr;
        ++primaryCount_;
    }
    return primaryCount_;
}

void QtClipboard::restorePrimary(const ClipboardSnapshot& items) {
    if (!hasPrimary()) return;
    auto* clipboard = QGuiApplication::clipboard();
    ++primaryCount_;
    if (items.empty()) {
        // Nothing was highlighted before: give the selection up rather than keep our text.
        primaryOurs_ = nullptr;
        // Another program may have taken the selection since; then it is left alone.
        if (clipboard->ownsSelection()) clipboard->clear(QClipboard::Selection);
        return;
    }
    auto* data = mimeDataOf(items);
    primaryOurs_ = data;
    clipboard->setMimeData(data, QClipboard::Selection);
    if (!clipboard->ownsSelection()) primaryOurs_ = nullptr;
}

void QtClipboard::writePrimaryText(const std::string& text) {
    if (!hasPrimary()) return;
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    auto* clipboard = QGuiApplication::clipboard();
    // Set before the call for the same reason as in own().
    primaryOurs_ = data;
    ++primaryCount_;
    clipboard->setMimeData(data, QClipboard::Selection);
    if (!clipboard->ownsSelection()) primaryOurs_ = nullptr;
}

}  // namespace tarnwick
