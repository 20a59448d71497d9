#include "windows/SettingsView.h"

#include "windows/AiSection.h"
#include "windows/SnippetsPage.h"
#include "windows/StylesPage.h"
#include "windows/Symbols.h"
#include "windows/WordsPage.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace tarnwick {

SettingsView::SettingsView(Store& store, WindowServices services, QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Tarnwick Settings"));
    setFixedSize(windowWidth, windowHeight);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(false);
    tabs_->setUsesScrollButtons(false);
    outer->addWidget(tabs_);
    QColor iconColor = palette().color(QPalette::WindowText);
    general_ = new GeneralPage(store, services);
    tabs_->addTab(general_, ui::symbolIcon("gearshape", iconColor), QStringLiteral("General"));
    tabs_->addTab(new StylesPage(store, services), ui::symbolIcon("textformat", iconColor), QStringLiteral("Styles"));
    tabs_->addTab(new WordsPage(store), ui::symbolIcon("character.book.closed", iconColor), QStringLiteral("Words"));
    tabs_->addTab(new SnippetsPage(store), ui::symbolIcon("text.badge.plus", iconColor), QStringLiteral("Snippets"));
    tabs_->addTab(new PrivacyPage(store, services), ui::symbolIcon("lock.shield", iconColor), QStringLiteral("Privacy"));
    if (services.models && services.queue)
        tabs_->addTab(new AiSection(*services.models, *services.queue), ui::symbolIcon("wand.and.stars", iconColor),
                      QStringLiteral("AI"));
}

SettingsView::~SettingsView() = default;

}  // namespace tarnwick
