#pragma once
// One preference as the store keeps it: read from Defaults once, then answered from memory;
// every assignment is written through. How a type is kept in the file is its SettingFormat.
#include "store/Defaults.h"
#include "store/PillStyle.h"
#include "store/Tone.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick {

// How T is read from and written to the preference file. The default: any type nlohmann::json
// converts (lists and records), kept as JSON data; a value that does not decode reads as absent.
template <typename T>
struct SettingFormat {
    static std::optional<T> read(const Defaults& d, const std::string& key) {
        auto value = d.data(key);
        if (!value) return std::nullopt;
        try {
            return value->template get<T>();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    static void write(Defaults& d, const std::string& key, const T& value) { d.setData(key, nlohmann::json(value)); }
};

template <>
struct SettingFormat<bool> {
    static std::optional<bool> read(const Defaults& d, const std::string& key) { return d.boolean(key); }
    static void write(Defaults& d, const std::string& key, bool value) { d.setBoolean(key, value); }
};

// Numbers outside int's range read as absent.
template <>
struct SettingFormat<int> {
    static std::optional<int> read(const Defaults& d, const std::string& key) {
        auto value = d.integer(key);
        if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
        return int(*value);
    }
    static void write(Defaults& d, const std::string& key, int value) { d.setInteger(key, value); }
};

template <>
struct SettingFormat<Tone> {
    static std::optional<Tone> read(const Defaults& d, const std::string& key) {
        return toneFromRaw(d.string(key).value_or(""));
    }
    static void write(Defaults& d, const std::string& key, Tone value) { d.setString(key, std::string(rawValue(value))); }
};

template <>
struct SettingFormat<PillStyle> {
    static std::optional<PillStyle> read(const Defaults& d, const std::string& key) {
        return pillStyleFromRaw(d.string(key).value_or(""));
    }
    static void write(Defaults& d, const std::string& key, PillStyle value) {
        d.setString(key, std::string(rawValue(value)));
    }
};

// Application name → tone, as an object of raw tone names. One entry that is no tone makes the
// whole map unreadable.
template <>
struct SettingFormat<std::map<std::string, Tone>> {
    static std::optional<std::map<std::string, Tone>> read(const Defaults& d, const std::string& key) {
        auto raw = SettingFormat<std::map<std::string, std::string>>::read(d, key);
        if (!raw) return std::nullopt;
        std::map<std::string, Tone> tones;
        for (const auto& [app, value] : *raw) {
            auto tone = toneFromRaw(value);
            if (!tone) return std::nullopt;
            tones.emplace(app, *tone);
        }
        return tones;
    }
    static void write(Defaults& d, const std::string& key, const std::map<std::string, Tone>& value) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [app, tone] : value) object[app] = rawValue(tone);
        d.setData(key, object);
    }
};

template <typename T, typename Format = SettingFormat<T>>
class CachedSetting {
public:
    CachedSetting(std::string key, T fallback) : key_(std::move(key)), fallback_(fallback), value_(std::move(fallback)) {}

    // Reads the stored value: the fallback when it is absent or can't be read.
    void load(const Defaults& d) { value_ = Format::read(d, key_).value_or(fallback_); }
    const T& get() const { return value_; }
    const std::string& key() const { return key_; }

    // Keeps `value` in memory, runs `changed` (observers read the new value from here), then
    // writes it to the file.
    template <typename Changed>
    void set(Defaults& d, T value, Changed&& changed) {
        value_ = std::move(value);
        changed();
        Format::write(d, key_, value_);
    }

private:
    std::string key_;
    T fallback_;
    T value_;
};

}  // namespace tarnwick
