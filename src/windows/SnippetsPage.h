#pragma once
// Settings → Snippets: trigger phrases and the text each one types. Every keystroke is saved;
// the blocks stay while the user types, so the focus and the cursor stay where they are.
#include "store/Store.h"

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

namespace ui {
class FormSection;
}

class SnippetsPage : public QWidget {
public:
    explicit SnippetsPage(Store& store, QWidget* parent = nullptr);

private:
    void syncSnippets();
    void rebuildSnippetBlocks();
    void updateSnippet(const std::string& id, const std::function<void(Snippet&)>& edit);

    Store& store_;
    Subscription storeObserver_;

    ui::FormSection* snippets_ = nullptr;
    std::vector<std::string> snippetIds_;
    bool applyingSnippets_ = false;
};

}  // namespace tarnwick
