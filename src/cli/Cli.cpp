/*
 * Walks a command's argument list and checks the text it yields. A command tries its flags and
 * options first and operand last, because operand rejects any dashed word still unclaimed. Each
 * match moves the shared position forward, and once "--" has been passed, flags and options stop
 * matching. Errors leave as UsageError or Failure exceptions, so callers need no status checks.
 */
#include "cli/Cli.h"

#include "store/Defaults.h"

#include <iostream>
#include <iterator>

namespace tarnwick::cli {

bool Args::flag(std::string_view name) {
    if (done() || endOfOptions_ || args_[i_] != name) return false;
    ++i_;
    return true;
}

std::optional<std::string> Args::option(std::string_view name) {
    if (done() || endOfOptions_) return std::nullopt;
    const std::string& a = args_[i_];
    if (a == name) {
        // The next word is taken as the value even when it starts with a dash; only a missing word
        // is an error.
        if (i_ + 1 >= args_.size()) throw UsageError(std::string(name) + " needs a value");
        i_ += 2;
        return args_[i_ - 1];
    }
    // The "=" must follow the name directly: "--tone=casual" matches "--tone" and gives "casual",
    // "--tones" does not match, and "--tone=" gives an empty value rather than none.
    if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
        ++i_;
        return a.substr(name.size() + 1);
    }
    return std::nullopt;
}

std::vector<std::string> Args::positional() {
    std::vector<std::string> out;
    for (; i_ < args_.size(); ++i_) {
        const std::string& a = args_[i_];
        if (!endOfOptions_ && a == "--") {
            endOfOptions_ = true;
            continue;
        }
        // A lone "-" has size 1 and so counts as an operand.
        if (!endOfOptions_ && a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + a);
        out.push_back(a);
    }
    return out;
}

bool Args::operand(std::vector<std::string>& out) {
    if (!endOfOptions_ && !done() && args_[i_] == "--") {
        endOfOptions_ = true;
        ++i_;
    }
    // Checked again because a "--" just passed over may have been the last argument.
    if (done()) return false;
    const std::string& a = args_[i_];
    if (!endOfOptions_ && a.size() > 1 && a[0] == '-') throw UsageError("unknown option " + a);
    out.push_back(a);
    ++i_;
    return true;
}

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else return false;
        // A sequence cut off by the end of the text is invalid; this also keeps the loop below
        // within bounds.
        if (i + static_cast<size_t>(n) >= s.size()) return false;
        for (int k = 1; k <= n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Rejects encodings longer than needed (C0 80 decodes to 0), values above 0x10FFFF and the
        // surrogates.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(n) + 1;
    }
    return true;
}

std::string textArgument(const std::vector<std::string>& positional) {
    std::string text;
    if (positional.empty()) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        for (size_t i = 0; i < positional.size(); ++i) text += (i ? " " : "") + positional[i];
    }
    if (!isValidUtf8(text)) throw Failure("input is not valid UTF-8");
    // Not text, and it would cut the pasted text short in many applications.
    if (text.find('\0') != std::string::npos) throw Failure("input contains a NUL character");
    return text;
}

void requireWritable(const Defaults& defaults) {
    if (const auto& error = defaults.loadError()) throw Failure(*error + "; nothing was changed");
}

void requireSaved(const Defaults& defaults) {
    if (const auto& error = defaults.saveError()) throw Failure(*error);
}

}  // namespace tarnwick::cli
