#pragma once
// The "AI" tab of Settings: who polishes dictations and answers voice edits — the Tarnwick
// account or the user's own OpenAI-compatible model (address, model name from the endpoint's
// list, optional API key kept in the keyring) — and whether private mode may use a model on
// this machine. The key is never shown: the tab only says whether one is stored.
#include "cleanup/ModelSettings.h"
#include "platform/MainQueue.h"
#include "platform/Signal.h"

#include <QWidget>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnwick {

namespace ui {
class FormSection;
}

class AiSection : public QWidget {
public:
    // `queue` receives the answers of the model list and the test request.
    AiSection(ModelSettings& settings, MainQueue& queue, QWidget* parent = nullptr);
    ~AiSection() override;

    // Asks the endpoint for its models and offers them in the model field.
    void refreshModels();
    // Sends a one-line request and shows the answer and how long it took.
    void testModel();
    // Stores the typed key in the keyring and clears the field.
    void saveKey();
    void removeKey();

    QString statusText() const;
    QString placeText() const;

private:
    void update();
    void commitUrl();
    void commitModel();
    void setStatus(const QString& text, bool problem);

    ModelSettings& settings_;
    MainQueue& queue_;
    Subscription observer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);  // late answers find it gone
    bool updating_ = false;

    QButtonGroup* provider_ = nullptr;
    ui::FormSection* model_ = nullptr;
    QLineEdit* url_ = nullptr;
    QLabel* urlError_ = nullptr;
    QComboBox* modelName_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QLineEdit* key_ = nullptr;
    QPushButton* saveKey_ = nullptr;
    QPushButton* removeKey_ = nullptr;
    QLabel* keyState_ = nullptr;
    QPushButton* test_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* place_ = nullptr;
    QCheckBox* inPrivate_ = nullptr;
};

}  // namespace tarnwick
