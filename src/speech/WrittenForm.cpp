#include "speech/WrittenForm.h"

#include "cleanup/Cleaner.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::speech {

namespace {

// How a mark joins its neighbours.
enum class Attach { previous, next };

struct Mark {
    std::string_view spoken;  // one or two words
    std::string_view written;
    Attach attach;
};

// Longer phrases first, so "semi colon" is not read as "semi" and "colon".
constexpr std::array marks{
    Mark{"open quote", "\"", Attach::next},
    Mark{"begin quote", "\"", Attach::next},
    Mark{"close quote", "\"", Attach::previous},
    Mark{"end quote", "\"", Attach::previous},
    Mark{"open paren", "(", Attach::next},
    Mark{"close paren", ")", Attach::previous},
    Mark{"open parenthesis", "(", Attach::next},
    Mark{"close parenthesis", ")", Attach::previous},
    Mark{"semi colon", ";", Attach::previous},
    Mark{"question mark", "?", Attach::previous},
    Mark{"exclamation point", "!", Attach::previous},
    Mark{"exclamation mark", "!", Attach::previous},
    Mark{"unquote", "\"", Attach::previous},
    Mark{"comma", ",", Attach::previous},
    Mark{"period", ".", Attach::previous},
    Mark{"colon", ":", Attach::previous},
    Mark{"semicolon", ";", Attach::previous},
};

// A mark's name after one of these is the word itself ("a period", "the colon", "a long period").
constexpr std::array<std::string_view, 25> wordsBeforeNoun{
    "a",    "an",    "the",   "this",  "each", "every", "any",  "some",  "one",   "no",      "which",   "their",  "its",
    "long", "short", "trial", "grace", "same", "first", "last", "whole", "given", "certain", "waiting", "cooling"};
// …and before one of these ("period of time", "comma splice").
constexpr std::array<std::string_view, 6> nounFollowers{"of", "splice", "key", "sign", "separated", "delimited"};

struct NumberWord {
    std::string_view word;
    int value;
};
constexpr std::array<NumberWord, 28> numberWords{{
    {"zero", 0},      {"one", 1},       {"two", 2},       {"three", 3},    {"four", 4},     {"five", 5},
    {"six", 6},       {"seven", 7},     {"eight", 8},     {"nine", 9},     {"ten", 10},     {"eleven", 11},
    {"twelve", 12},   {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},   {"thirty", 30},  {"forty", 40},   {"fifty", 50},
    {"sixty", 60},    {"seventy", 70},  {"eighty", 80},   {"ninety", 90},
}};

std::optional<int> numberValue(std::string_view word) {
    for (const auto& n : numberWords)
        if (n.word == word) return n.value;
    return std::nullopt;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
    for (auto w : list)
        if (w == word) return true;
    return false;
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
        size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n') ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A number read from words[at…]: units, teens, tens with a unit ("twenty five"), and hundreds
// and thousands of those ("two thousand three hundred and five").
struct ReadNumber {
    int64_t value = 0;
    size_t words = 0;
};

std::optional<ReadNumber> readBelowHundred(const std::vector<std::string_view>& words, size_t at) {
    if (at >= words.size()) return std::nullopt;
    auto first = numberValue(words[at]);
    if (!first) return std::nullopt;
    if (*first >= 20 && *first % 10 == 0 && at + 1 < words.size()) {
        auto unit = numberValue(words[at + 1]);
        if (unit && *unit >= 1 && *unit <= 9) return ReadNumber{*first + *unit, 2};
    }
    return ReadNumber{*first, 1};
}

// After "hundred": "[and] forty two".
void addTail(const std::vector<std::string_view>& words, size_t& next, int64_t& group) {
    const size_t from = next < words.size() && words[next] == "and" ? next + 1 : next;
    if (auto rest = readBelowHundred(words, from); rest && rest->value > 0) {
        group += rest->value;
        next = from + rest->words;
    }
}

std::optional<ReadNumber> readNumber(const std::vector<std::string_view>& words, size_t at) {
    auto head = readBelowHundred(words, at);
    if (!head) return std::nullopt;
    ReadNumber total{0, 0};
    int64_t group = head->value;
    size_t next = at + head->words;
    // "x hundred [y]"
    if (next < words.size() && words[next] == "hundred" && group >= 1 && group <= 9) {
        group *= 100;
        ++next;
        addTail(words, next, group);
    }
    // "… thousand [z]"
    if (next < words.size() && words[next] == "thousand" && group >= 1) {
        total.value = group * 1000;
        ++next;
        group = 0;
        if (auto rest = readBelowHundred(words, next); rest && rest->value > 0) {
            group = rest->value;
            next += rest->words;
            if (next < words.size() && words[next] == "hundred" && group <= 9) {
                group *= 100;
                ++next;
                addTail(words, next, group);
            }
        }
    }
    total.value += group;
    total.words = next - at;
    return total;
}

std::string capitalisedPronoun(std::string_view word) {
    // "i", "i'm", "i'll", "i've", "i'd"
    if (word == "i" || (word.size() > 2 && word[0] == 'i' && word[1] == '\'')) return "I" + std::string(word.substr(1));
    return std::string(word);
}

}  // namespace

std::string writtenForm(std::string_view spoken) {
    const std::vector<std::string_view> words = splitWords(spoken);
    std::string out;
    bool glueNext = false;  // the last thing written opens ("(", opening quote)
    auto write = [&](std::string_view piece, bool attachToPrevious) {
        if (!out.empty() && !attachToPrevious && !glueNext) out += ' ';
        out += piece;
        glueNext = false;
    };

    for (size_t i = 0; i < words.size();) {
        // A spoken mark, unless its neighbours say it is the word.
        const Mark* mark = nullptr;
        size_t markWords = 0;
        for (const auto& m : marks) {
            std::vector<std::string_view> parts = splitWords(m.spoken);
            if (i + parts.size() > words.size()) continue;
            bool same = true;
            for (size_t k = 0; k < parts.size() && same; ++k) same = words[i + k] == parts[k];
            if (!same) continue;
            mark = &m;
            markWords = parts.size();
            break;
        }
        if (mark) {
            const bool afterDeterminer = i > 0 && contains(wordsBeforeNoun, words[i - 1]);
            const bool beforeNoun = i + markWords < words.size() && contains(nounFollowers, words[i + markWords]);
            if (!afterDeterminer && !beforeNoun) {
                write(mark->written, mark->attach == Attach::previous);
                if (mark->attach == Attach::next) glueNext = true;
                i += markWords;
                continue;
            }
        }

        if (auto number = readNumber(words, i)) {
            // A lone small number stays a word ("one of them", "two people"); in a run of
            // numbers ("three sixteen") or from ten up it is written in digits.
            const bool inRun = number->words > 1 || (i > 0 && numberValue(words[i - 1])) ||
                               (i + 1 < words.size() && numberValue(words[i + 1]));
            if (inRun || number->value >= 10) {
                write(std::to_string(number->value), false);
                i += number->words;
                continue;
            }
        }

        // A book of the Bible before a chapter and a verse is a name ("john three sixteen").
        if (auto book = Cleaner::scriptureBook(words[i])) {
            auto chapter = readNumber(words, i + 1);
            if (chapter && readNumber(words, i + 1 + chapter->words)) {
                write(*book, false);
                ++i;
                continue;
            }
        }
        write(capitalisedPronoun(words[i]), false);
        ++i;
    }
    return out;
}

}  // namespace tarnwick::speech
