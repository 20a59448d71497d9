#pragma once
// The CLIPBOARD selection through Qt. Every target another program offers is kept with its
// bytes, except the X11 protocol targets and Qt's own synthesized formats, which Qt adds by
// itself when the snapshot is put back. The change count moves on clipboard-change
// notifications and when we lose the ownership of a clipboard we wrote.
#include "insertion/InsertionServices.h"

#include <QMetaObject>
#include <QPointer>

class QMimeData;

namespace tarnwick {

class QtClipboard : public Clipboard {
public:
    QtClipboard();  // needs a QGuiApplication
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    ClipboardSnapshot snapshot() override;
    void restore(const ClipboardSnapshot& items) override;
    void writeText(const std::string& text, bool transient) override;
    uint64_t changeCount() override;
    std::optional<std::string> text() override;
    std::optional<std::string> primaryText() override;
    bool hasPrimary() override;
    ClipboardSnapshot primarySnapshot() override;
    uint64_t primaryChangeCount() override;
    void restorePrimary(const ClipboardSnapshot& items) override;
    void writePrimaryText(const std::string& text) override;

    // Whether a type is one that must not be saved and put back.
    static bool isSyntheticType(const std::string& type);

private:
    void own(QMimeData* data);
    QMetaObject::Connection connection_;
    uint64_t count_ = 0;
    const QMimeData* ours_ = nullptr;  // what we last set, while we own the clipboard
    uint64_t primaryCount_ = 0;
    const QMimeData* primaryOurs_ = nullptr;  // the same for the primary selection
};

}  // namespace tarnwick
