// Fuzzes localClean, formatScripture and expandSnippets: no crash, no undefined behaviour, and,
// for inputs short enough for the reference, the same output as the literal rules. With bit 16
// of the control byte set, a short input is instead repeated into a long text, so that anything
// slower than linear runs into the per-input time-out.
#include "cleanup/Cleaner.h"
#include "cleanup/LiteralRules.h"
#include "cleanup/LocalRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarnwick::Cleaner;
using tarnwick::Snippet;

void mismatch(const char* what, std::string_view in, const icu::UnicodeString& got, const icu::UnicodeString& want) {
    std::string g, w;
    got.toUTF8String(g);
    want.toUTF8String(w);
    std::fprintf(stderr, "%s differs from the literal rules\ninput: [%.*s]\ngot:   [%s]\nwant:  [%s]\n", what,
                 static_cast<int>(in.size()), in.data(), g.c_str(), w.c_str());
    std::abort();
}

// Input layout: one control byte, then snippets as "trigger=text" lines up to a NUL byte, then
// the transcript.
struct Input {
    Cleaner::Context context;
    std::string text;
};

uint8_t control(const uint8_t* data, size_t size) { return size ? data[0] : 0; }

Input parse(const uint8_t* data, size_t size) {
    Input in;
    if (size == 0) return in;
    uint8_t control = data[0];
    in.context.tone = tarnwick::allTones[control & 3];
    in.context.scripture = control & 4;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (control & 8) {
        size_t nul = rest.find('\0');
        std::string_view list = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        while (!list.empty()) {
            size_t nl = list.find('\n');
            std::string_view line = list.substr(0, nl);
            size_t eq = line.find('=');
            if (eq != std::string_view::npos)
                in.context.snippets.push_back(
                    Snippet{"", std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))});
            list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
        }
    }
    in.text = std::string(rest);
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in = parse(data, size);
    std::string expanded = Cleaner::expandSnippets(in.text, in.context.snippets);
    std::string cleaned = Cleaner::localClean(expanded, in.context);
    Cleaner::formatScripture(in.text);

    if (!(control(data, size) & 16)) {
        if (in.text.size() > 512) return 0;
        icu::UnicodeString padded(u' ');
        padded.append(icu::UnicodeString::fromUTF8(in.text)).append(u' ');
        icu::UnicodeString want = tarnwick::testing::literalRules(padded);
        icu::UnicodeString viaEngine = tarnwick::cleanup::applyRulesIcu(padded);
        if (viaEngine != want) mismatch("guarded patterns", in.text, viaEngine, want);
        if (tarnwick::cleanup::fastRulesApply(padded)) {
            icu::UnicodeString viaScan = tarnwick::cleanup::applyRulesFast(padded);
            if (viaScan != want) mismatch("direct scans", in.text, viaScan, want);
        }
        return 0;
    }
    if (!in.text.empty() && in.text.size() <= 64) {
        std::string longText;
        while (longText.size() < 16 * 1024) longText += in.text;
        Cleaner::localClean(longText, in.context);
        Cleaner::formatScripture(longText);
        Cleaner::expandSnippets(longText, in.context.snippets);
    }
    return 0;
}
