#pragma once
// Settings → Words: the user's own vocabulary, which helps the recognizer hear the words and
// the polisher spell them.
#include "store/Store.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tarnwick {

namespace ui {
class FormSection;
}

class WordsPage : public QWidget {
public:
    explicit WordsPage(Store& store, QWidget* parent = nullptr);

    // Adds the vocabulary entry field's word (Return and "Add").
    void addWord();

private:
    void rebuildWordRows();

    Store& store_;
    Subscription storeObserver_;

    ui::FormSection* words_ = nullptr;
    QLineEdit* newWord_ = nullptr;
    QPushButton* addWord_ = nullptr;
};

}  // namespace tarnwick
