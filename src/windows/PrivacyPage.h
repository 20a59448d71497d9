#pragma once
// Settings → Privacy: private mode, what stays on this computer and who polishes the words,
// what Tarnwick can't do, and how long the history is kept.
#include "store/Store.h"
#include "windows/WindowServices.h"

#include <QWidget>
#include <filesystem>

class QCheckBox;
class QComboBox;
class QLabel;

namespace tarnwick {

class PrivacyPage : public QWidget {
public:
    PrivacyPage(Store& store, WindowServices services, QWidget* parent = nullptr);

    // The captions: which recognizer runs here, where the history file lives. `polisher` ends
    // "polished by …": Claude (the Tarnwick server) unless the user chose a model.
    static QString privacyText(const QString& engine, const QString& polisher = QStringLiteral("Claude"));
    static QString historyText(const std::filesystem::path& file);

protected:
    void showEvent(QShowEvent*) override;

private:
    void storeChanged(Store::Property property);
    void updatePrivateMode();
    void updateKeepHistory();
    QString speechEngineName() const;
    QString polisherName() const;
    // The Privacy caption follows the recognizer in use and the chosen polisher.
    void updatePrivacy();

    Store& store_;
    WindowServices services_;
    Subscription storeObserver_;
    Subscription modelsObserver_;

    QCheckBox* privateMode_ = nullptr;
    QLabel* privacyCaption_ = nullptr;
    QComboBox* keepHistory_ = nullptr;
};

}  // namespace tarnwick
