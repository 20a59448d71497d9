// clean, scripture, expand: the on-device text cleanup from the command line.
#include "cleanup/Cleaner.h"
#include "cli/Cli.h"
#include "store/Snippet.h"
#include "store/Tone.h"

#include <iostream>
#include <string>
#include <vector>

namespace tarnwick::cli {

Cleaner::Result polishedClean(const std::string& text, const Cleaner::Context& context);

namespace {

// "TRIGGER=TEXT", split at the first "=" so that the text may hold more of them.
Snippet parseSnippet(const std::string& value) {
    auto eq = value.find('=');
    if (eq == std::string::npos) throw UsageError("--snippet needs TRIGGER=TEXT, got '" + value + "'");
    if (!isValidUtf8(value)) throw Failure("snippet is not valid UTF-8");
    Snippet snippet{"", value.substr(0, eq), value.substr(eq + 1)};
    // Such a snippet would never fire; saying so beats ignoring it.
    if (snippet.trigger.find_first_not_of(" \t") == std::string::npos)
        throw UsageError("--snippet needs a TRIGGER before the '=', got '" + value + "'");
    return snippet;
}

bool snippetOption(Args& args, std::vector<Snippet>& snippets) {
    auto value = args.option("--snippet");
    if (!value) return false;
    snippets.push_back(parseSnippet(*value));
    return true;
}

void print(const std::string& text) { std::cout << text << "\n"; }

}  // namespace

int cleanCommand(std::vector<std::string>& raw) {
    Args args(raw);
    Cleaner::Context context;  // natural, no scripture, no snippets
    bool polish = false;
    std::vector<std::string> words;
    while (!args.done()) {
        if (auto tone = args.option("--tone")) {
            auto parsed = toneFromRaw(*tone);
            if (!parsed) throw UsageError("unknown tone '" + *tone + "' (casual, natural, polished or literal)");
            context.tone = *parsed;
        } else if (args.flag("--scripture")) {
            context.scripture = true;
        } else if (args.flag("--no-scripture")) {
            context.scripture = false;
        } else if (args.flag("--polish")) {
            polish = true;
        } else if (!snippetOption(args, context.snippets)) {
            args.operand(words);
        }
    }
    std::string text = textArgument(words);
    // The full cleanup: the server's polish when signed in, the on-device rules otherwise
    // (the note saying which goes to standard error).
    if (polish) print(polishedClean(text, context).text);
    else print(Cleaner::localClean(Cleaner::expandSnippets(text, context.snippets), context));
    return exitOk;
}

int scriptureCommand(std::vector<std::string>& raw) {
    Args args(raw);
    print(Cleaner::formatScripture(textArgument(args.positional())));
    return exitOk;
}

int expandCommand(std::vector<std::string>& raw) {
    Args args(raw);
    std::vector<Snippet> snippets;
    std::vector<std::string> words;
    while (!args.done())
        if (!snippetOption(args, snippets)) args.operand(words);
    print(Cleaner::expandSnippets(textArgument(words), snippets));
    return exitOk;
}

}  // namespace tarnwick::cli
