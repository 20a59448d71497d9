// The AI tab of Settings: the provider choice, the model's address, name and key, the model
// list, the test request and the private-mode allowance.
#include "AiFixture.h"

#include "windows/AiSection.h"
#include "windows/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <sstream>

namespace tarnwick::testing {
namespace {

// Works on an AiSection of its own, without the Settings window around it. A test can change the
// settings object or use the widgets, and then look for the effect on the other side.
class AiSectionTest : public AiTest {
protected:
    // Looks a control up by its object name. A wrong name or type fails the test with that name in
    // the message.
    template <typename W>
    W* find(const char* name) {
        auto* w = section->findChild<W*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    // QLineEdit emits editingFinished when the user presses Return or leaves the field, not on
    // setText(), so the signal is sent by hand. Without it the section would not take the text as
    // entered.
    void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->setText(text);
        Q_EMIT field->editingFinished();
    }
    // Member initializers run after the AiTest constructor, so settings already exists here. The
    // section is also destroyed before the settings it was built over.
    std::unique_ptr<AiSection> section = std::make_unique<AiSection>(*settings, queue);
};

// Both windows share one store and differ only in the models pointer that aiServices() adds, so
// the one extra tab must come from it.
TEST_F(AiSectionTest, SettingsShowsTheTabOnlyWhenGivenTheModelSettings) {
    SettingsView without(*store, services());
    SettingsView with(*store, aiServices());
    EXPECT_EQ(with.tabs()->count(), without.tabs()->count() + 1);
    EXPECT_EQ(with.tabs()->tabText(with.tabs()->count() - 1), "AI");
}

TEST_F(AiSectionTest, TheTarnwickAccountIsTheDefaultAndTheModelRowsWaitForTheOtherChoice) {
    EXPECT_TRUE(find<QRadioButton>("provider_tarnwick")->isChecked());
    EXPECT_FALSE(find<QLineEdit>("url")->isEnabled());
    find<QRadioButton>("provider_ownModel")->click();
    EXPECT_EQ(settings->provider(), AiProvider::ownModel);
    // The choice has to reach the stored preferences under this key, not just the ModelSettings
    // object.
    EXPECT_EQ(defaults->string("aiProvider"), "ownModel");
    EXPECT_TRUE(find<QLineEdit>("url")->isEnabled());
    find<QRadioButton>("provider_tarnwick")->click();
    EXPECT_EQ(settings->provider(), AiProvider::tarnwick);
}

TEST_F(AiSectionTest, TheAddressIsStoredNormalizedOrRefusedWithAHint) {
    settings->setProvider(AiProvider::ownModel);
    auto* url = find<QLineEdit>("url");
    auto* error = find<QLabel>("urlError");
    typeInto(url, "ftp://example.com");
    EXPECT_FALSE(error->parentWidget()->isHidden());
    // A refused address leaves the preference unset, so nothing half valid is stored.
    EXPECT_FALSE(defaults->contains("aiBaseURL"));
    typeInto(url, "127.0.0.1:11434/v1/");
    EXPECT_TRUE(error->parentWidget()->isHidden());
    EXPECT_EQ(defaults->string("aiBaseURL"), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(url->text(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(section->placeText(), "This model runs on this computer: your words never leave it.");
    // The same line of text now has to name the host the words go to, taken from the address
    // without its scheme and path.
    typeInto(url, "https://api.example.com/v1");
    EXPECT_EQ(section->placeText(), "This model is not on this computer: your words are sent to api.example.com.");
}

TEST_F(AiSectionTest, TheKeyGoesToTheKeyringAndIsNeverShown) {
    settings->setProvider(AiProvider::ownModel);
    const QString key = "sk-window-5c1e";
    auto* field = find<QLineEdit>("apiKey");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(find<QPushButton>("saveKey")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("removeKey")->isEnabled());
    // Typed key by key, as a user would do it, because the Save button must become enabled from
    // the typing alone.
    QTest::keyClicks(field, key);
    EXPECT_TRUE(find<QPushButton>("saveKey")->isEnabled());
    find<QPushButton>("saveKey")->click();
    EXPECT_EQ(modelKey.stored, key.toStdString());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(find<QLabel>("keyState")->text(), "A key is stored in your keyring.");
    // Every label in the section is searched, so a key repeated in a status or hint text would be
    // found as well.
    for (auto* label : section->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains(key));
    // The preferences file is read back as plain text, so the key would be found whatever name it
    // was stored under.
    std::ifstream in(defaults->path());
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str().find(key.toStdString()), std::string::npos);

    find<QPushButton>("removeKey")->click();
    EXPECT_EQ(modelKey.stored, std::nullopt);
    EXPECT_EQ(find<QLabel>("keyState")->text(), "No key stored.");
}

TEST_F(AiSectionTest, TheModelListIsOfferedFromTheEndpoint) {
    settings->setProvider(AiProvider::ownModel);
    settings->setBaseUrl("http://127.0.0.1:11434/v1");
    modelKey.set("sk-list");
    transport->answers["http://127.0.0.1:11434/v1/models"] =
        HttpResponse{200, R"({"data":[{"id":"qwen2.5:3b"},{"id":"llama3.2:latest"}]})"};
    find<QPushButton>("listModels")->click();
    auto* combo = find<QComboBox>("model");
    ASSERT_TRUE(settle([&] { return combo->count() == 2; }));
    // The server lists qwen2.5:3b first, yet the first entry offered is llama3.2:latest: the list
    // is sorted and not kept in the server's order.
    EXPECT_EQ(combo->itemText(0), "llama3.2:latest");
    EXPECT_EQ(section->statusText(), "2 models offered: pick one from the list.");
    EXPECT_EQ(transport->requests.back().method, "GET");
    combo->setCurrentIndex(1);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex(), so the
    // pick is completed by hand. Index 1 is qwen2.5:3b after sorting.
    Q_EMIT combo->activated(1);
    EXPECT_EQ(settings->endpoint().model, "qwen2.5:3b");
}

TEST_F(AiSectionTest, TheTestRequestShowsTheAnswerOrTheProblem) {
    settings->setProvider(AiProvider::ownModel);
    settings->setBaseUrl("http://127.0.0.1:8080/v1");
    settings->setModel("llama3.2");
    struct Case {
        const char* what;
        std::optional<HttpResponse> response;  // nothing: no server there
        // Only the beginning is compared, because the time the answer took follows "answered in"
        // and differs from run to run.
        QString starts;
    } cases[] = {
        {"answer", HttpResponse{200, R"({"choices":[{"message":{"content":"Hello, Tarnwick!"}}]})"},
         "llama3.2 answered in "},
        {"key", HttpResponse{401, "{}"}, "The API key was rejected (401)."},
        {"busy", HttpResponse{429, "{}"}, "The model is busy (429)."},
        {"no server", std::nullopt, "Couldn't connect to your model (127.0.0.1:8080)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transport->answers.clear();
        if (c.response) transport->answers["http://127.0.0.1:8080/v1/chat/completions"] = *c.response;
        auto* test = find<QPushButton>("test");
        ASSERT_TRUE(test->isEnabled());
        test->click();
        // The button being enabled again is the sign that the request is over and its result is
        // shown. The next round needs it enabled as well.
        ASSERT_TRUE(settle([&] { return test->isEnabled(); }));
        EXPECT_TRUE(section->statusText().startsWith(c.starts)) << section->statusText().toStdString();
    }
    // A request to a model on this computer has to be marked direct.
    EXPECT_TRUE(transport->requests.back().direct);
}

TEST_F(AiSectionTest, PrivateModeMayUseOnlyAModelOnThisComputer) {
    auto* box = find<QCheckBox>("inPrivateMode");
    // Disabled at first because the Tarnwick account is the default provider; the allowance is
    // only for a model of one's own.
    EXPECT_FALSE(box->isEnabled());
    settings->setProvider(AiProvider::ownModel);
    settings->setBaseUrl("https://api.example.com/v1");
    EXPECT_FALSE(box->isEnabled());
    settings->setBaseUrl("http://localhost:11434/v1");
    ASSERT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(settings->localInPrivateMode());
    EXPECT_TRUE(settings->usableInPrivateMode());
    // The allowance alone is not enough. It was ticked for a local model, and moving the address
    // to another host must end the use in private mode at once.
    settings->setBaseUrl("https://api.example.com/v1");
    EXPECT_FALSE(settings->usableInPrivateMode());
}

}  // namespace
}  // namespace tarnwick::testing
