#pragma once
// Settings → Styles: the writing style used everywhere, Bible reference formatting, and a style
// per application (chosen from the apps that are running, kept for apps that are not).
#include "store/Store.h"
#include "windows/WindowServices.h"

#include <QWidget>
#include <string>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace tarnwick {

namespace ui {
class FormSection;
}

class StylesPage : public QWidget {
public:
    StylesPage(Store& store, WindowServices services, QWidget* parent = nullptr);

private:
    void storeChanged(Store::Property property);
    void updateScripture();
    void rebuildAppRows();

    Store& store_;
    WindowServices services_;
    Subscription storeObserver_;
    std::string newApp_;

    QComboBox* defaultTone_ = nullptr;
    QCheckBox* scripture_ = nullptr;
    ui::FormSection* perApp_ = nullptr;
    QPushButton* newAppButton_ = nullptr;
    QComboBox* newAppTone_ = nullptr;
    QPushButton* addApp_ = nullptr;
};

}  // namespace tarnwick
