/*
 * Converts between clock time points and seconds counted from 2001, and makes and normalises UUID
 * text. Generated UUIDs already have the form canonicalUuid() returns, so the two can be compared
 * as plain strings.
 */
#include "platform/Identity.h"

#include <cctype>
#include <random>

namespace tarnwick {

double secondsSinceReferenceDate(Date date) { return date.time_since_epoch().count() - referenceDateOffset; }

Date dateFromReferenceSeconds(double seconds) { return Date(std::chrono::duration<double>(seconds + referenceDateOffset)); }

Date currentDate() { return std::chrono::time_point_cast<std::chrono::duration<double>>(WallClock::now()); }

std::string newUuid() {
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        uint64_t r = rng();
        for (int j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // Byte 6 keeps its low four bits and gets the version in the high ones, so 0xAB becomes 0x4B;
    // byte 8 gets the variant bits 10 on top, so 0xFF becomes 0xBF.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0xF];
    }
    return out;
}

std::optional<std::string> canonicalUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The casts to unsigned char matter because the ctype functions are undefined for negative
        // values other than EOF.
        if (dash ? out[i] != '-' : !std::isxdigit(static_cast<unsigned char>(out[i]))) return std::nullopt;
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    }
    return out;
}

}  // namespace tarnwick
