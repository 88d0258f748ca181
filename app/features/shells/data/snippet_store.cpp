/*
 * Keeps the text snippets of a shell profile as one JSON list under one keyring key. Reading is
 * tolerant: a broken record gives an empty list and a broken element is skipped. Writing replaces
 * the whole list, applies the limits on count and length, and removes the key when nothing is
 * left. The limits are applied only on writing, not on reading.
 */
#include "app/features/shells/data/snippet_store.h"

#include "toolkit/net/url.h"

namespace velmarin::shells {

namespace {

async::Future<std::vector<Snippet>> readOf(std::shared_ptr<keyring::KeyValueStore> store,
                                           std::string key) {
    async::Future<std::optional<std::string>> reading = store->read(std::move(key));
    std::optional<std::string> value = co_await reading;
    if (!value) co_return std::vector<Snippet>{};
    co_return SnippetStore::readRecord(*value);
}

// As encodeURIComponent, which also takes "", "." and "..".
std::string component(const std::string& value) {
    if (value.empty() || value == "." || value == "..") return value;
    return net::encodeComponent(value);
}

}  // namespace

// Writes the same two field names that fromJson reads; change them together, or stored snippets
// are dropped on reading.
jsonkit::Value Snippet::toJson() const {
    jsonkit::Value v = jsonkit::Value::object();
    v["label"] = label;
    v["text"] = text;
    return v;
}

// The text is required, but an empty label is replaced by the text: {"label": "", "text": "ls"} is
// read with "ls" as both. A missing label rejects the snippet.
std::optional<Snippet> Snippet::fromJson(const jsonkit::Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto label = jsonkit::tolerantString(value, "label");
    auto text = jsonkit::tolerantString(value, "text");
    if (!label || !text || text->empty()) return std::nullopt;
    return Snippet{label->empty() ? *text : *label, *text};
}

// Host "h", shell host "box 1" and profile "p" give "shell_snippets.h.box%201.p". Records already
// stored are found only while this form stays the same.
std::string SnippetStore::keyFor(const std::string& serverHost, const std::string& hostName,
                                 const std::string& profileId) {
    return "shell_snippets." + component(serverHost) + "." + component(hostName) + "." +
           component(profileId);
}

std::vector<Snippet> SnippetStore::readRecord(std::string_view value) {
    std::vector<Snippet> out;
    auto parsed = jsonkit::parse(value);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& e : *parsed)
        if (auto s = Snippet::fromJson(e)) out.push_back(std::move(*s));
    return out;
}

// Cuts UTF-8 text to a length in UTF-16 units without splitting a character. With "a😀b" and 2
// units the result is "a", as the emoji needs two units and only one is left; with 3 units it is
// "a😀".
std::string SnippetStore::cutToUtf16Units(const std::string& text, std::size_t units) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Characters of four UTF-8 bytes lie above U+FFFF and take a surrogate pair in UTF-16; the
        // others take one unit.
        const std::size_t cost = length == 4 ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        i += length;
    }
    // If the text ends inside a character, i has moved past the end, so it is limited to the size.
    return text.substr(0, std::min(i, text.size()));
}

async::Future<std::vector<Snippet>> SnippetStore::read(std::string serverHost, std::string hostName,
                                                       std::string profileId) {
    return readOf(store_, keyFor(serverHost, hostName, profileId));
}

async::Future<void> SnippetStore::write(std::string serverHost, std::string hostName,
                                        std::string profileId, std::vector<Snippet> snippets) {
    // Cut before empty texts are dropped, so an empty snippet among the first kMaxSnippets still
    // uses up a place.
    if (snippets.size() > kMaxSnippets) snippets.resize(kMaxSnippets);
    jsonkit::Value list = jsonkit::Value::array();
    for (auto& s : snippets) {
        if (s.text.empty()) continue;
        s.text = cutToUtf16Units(s.text, kMaxSnippetUnits);
        list.push_back(s.toJson());
    }
    const std::string key = keyFor(serverHost, hostName, profileId);
    // An absent key reads as an empty list, so removing it gives the same result as storing "[]".
    if (list.empty()) return store_->remove(key);
    return store_->write(key, jsonkit::write(list));
}

}  // namespace velmarin::shells
