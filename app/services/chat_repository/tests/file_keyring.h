// A keyring kept in one JSON file, written through (temporary file, fsync,
// rename) on every change, so that a process killed at any moment and the
// process that starts after it share their keys. For tests that run a
// device as a process of its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::data::testing {

class FileKeyring : public keyring::KeyValueStore {
public:
    explicit FileKeyring(std::filesystem::path file) : file_(std::move(file)) {
        std::ifstream in(file_);
        if (!in) return;
        std::stringstream text;
        text << in.rdbuf();
        const auto json = jsonkit::parse(text.str());
        if (!json || !json->is_object()) throw std::runtime_error("file keyring: unreadable");
        for (auto it = json->begin(); it != json->end(); ++it)
            entries_[it.key()] = it.value().get<std::string>();
    }
    async::Future<std::optional<std::string>> read(std::string key) override {
        auto it = entries_.find(key);
        return async::Future<std::optional<std::string>>::ready(
            it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    async::Future<void> write(std::string key, std::string value) override {
        entries_[std::move(key)] = std::move(value);
        save();
        return async::Future<void>::ready();
    }
    async::Future<void> remove(std::string key) override {
        entries_.erase(key);
        save();
        return async::Future<void>::ready();
    }
    const std::map<std::string, std::string>& entries() const { return entries_; }

private:
    void save() const {
        jsonkit::Value json = jsonkit::Value::object();
        for (const auto& [k, v] : entries_)
            json[k] = v;
        const std::string text = jsonkit::write(json);
        const std::string tmp = file_.string() + ".tmp";
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) throw keyring::KeyringError("file keyring: cannot write " + tmp);
        const bool ok =
            ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0)
            throw keyring::KeyringError("file keyring: cannot write " + file_.string());
    }

    std::filesystem::path file_;
    std::map<std::string, std::string> entries_;
};

}  // namespace velmarin::data::testing
