// A picture of Settings → AI filled in, under the test X server, for review.
#include "AiFixture.h"
#include "Screenshots.h"

#include "windows/AiSection.h"
#include "windows/SettingsView.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>

namespace tarnwick::testing {
namespace {

class AiScreenshot : public AiTest {
protected:
    void SetUp() override { screenshots::requireTestDesktop(); }
};

TEST_F(AiScreenshot, SettingsWithYourOwnModel) {
    settings->setProvider(AiProvider::ownModel);
    settings->setBaseUrl("http://127.0.0.1:11434/v1");
    settings->setModel("llama3.2:latest");
    settings->setLocalInPrivateMode(true);
    modelKey.set("sk-not-shown");
    // ScriptedTransport looks an answer up by the exact URL, so this must be the base address set
    // above plus /models. With any other spelling the request would get the "Couldn't connect"
    // error and the picture would show that instead.
    transport->answers["http://127.0.0.1:11434/v1/models"] =
        HttpResponse{200, R"({"data":[{"id":"llama3.2:latest"},{"id":"qwen2.5:3b"},{"id":"mistral:7b"}]})"};
    transport->answers["http://127.0.0.1:11434/v1/chat/completions"] =
        HttpResponse{200, R"({"choices":[{"message":{"content":"Hello, Tarnwick! Ready when you are."}}]})"};

    SettingsView view(*store, aiServices());
    // The AI tab is the last one, so the index is the tab count minus one.
    view.tabs()->setCurrentIndex(view.tabs()->count() - 1);
    // No meta-object of its own: found by name, not by type.
    auto* section = dynamic_cast<AiSection*>(view.findChild<QWidget*>("aiSection"));
    ASSERT_TRUE(section);
    section->refreshModels();
    // The list arrives from a background request. Three entries, one for each id in the scripted
    // answer, show that it has been filled in before the test request is sent and the picture
    // taken.
    ASSERT_TRUE(settle([&] { return view.findChild<QComboBox*>("model")->count() == 3; }));
    section->testModel();
    ASSERT_TRUE(settle([&] { return section->statusText().contains("answered"); }));

    screenshots::save(view, "settings-ai");
}

}  // namespace
}  // namespace tarnwick::testing
