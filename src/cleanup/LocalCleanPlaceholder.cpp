// Stand-in for the on-device rules until they land; removed with that merge.
#include "cleanup/Cleaner.h"

namespace tarnwick {

std::string Cleaner::localClean(std::string_view text, const Context&) {
    std::string out(text);
    for (auto marker : {snippetOpen, snippetClose})
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) out.erase(at, marker.size());
    return out;
}
std::string Cleaner::formatScripture(std::string_view text) { return std::string(text); }
std::string Cleaner::expandSnippets(std::string_view text, const std::vector<Snippet>&) { return std::string(text); }

}  // namespace tarnwick
