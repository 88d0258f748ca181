/*
 * Stands in for the platform side of a method channel: it records incoming calls and answers them
 * from a table keyed by method name. The table is read at call time, so answers can be set,
 * replaced or removed between calls. The Channels object must outlive this one, whose destructor
 * uses it.
 */
#include "test_support/scripted_channel.h"

#include <memory>

namespace velmarin::test {

ScriptedChannel::ScriptedChannel(channels::Channels& channels, std::string channel)
    : channels_(channels), channel_(std::move(channel)) {
    channels_.setMethodHandler(
        channel_, [this](const std::string& method, const channels::Value& args) {
            // Recorded before the lookup, so calls without an answer show up in calls() as well.
            calls_.push_back({method, args});
            auto it = answers_.find(method);
            if (it == answers_.end())
                return async::Future<channels::Value>::failed(
                    std::make_exception_ptr(channels::MissingPluginException(channel_, method)));
            return it->second(args);
        });
}

ScriptedChannel::~ScriptedChannel() {
    // The handler captured this, so it must not stay registered after the object is gone.
    channels_.setMethodHandler(channel_, nullptr);
}

void ScriptedChannel::on(const std::string& method, channels::Value answer) {
    answers_[method] = [answer](const channels::Value&) {
        return async::Future<channels::Value>::ready(answer);
    };
}

void ScriptedChannel::on(const std::string& method, Answer answer) {
    answers_[method] = std::move(answer);
}

// Gives the answers in turn and then repeats the last: with a and b, three calls get a, b, b. An
// empty list becomes one default Value, since size() - 1 would wrap around on an empty queue.
void ScriptedChannel::sequence(const std::string& method, std::vector<channels::Value> answers) {
    if (answers.empty()) answers.resize(1);
    auto queue = std::make_shared<std::vector<channels::Value>>(std::move(answers));
    // Shared, so that copies of the stored function advance the same position.
    auto next = std::make_shared<std::size_t>(0);
    answers_[method] = [queue, next](const channels::Value&) {
        const std::size_t i = std::min(*next, queue->size() - 1);
        ++*next;
        return async::Future<channels::Value>::ready((*queue)[i]);
    };
}

void ScriptedChannel::fail(const std::string& method, std::string code) {
    answers_[method] = [code](const channels::Value&) {
        return async::Future<channels::Value>::failed(
            std::make_exception_ptr(channels::PlatformException(code, "scripted failure")));
    };
}

void ScriptedChannel::remove(const std::string& method) {
    answers_.erase(method);
}

std::vector<ScriptedChannel::Call> ScriptedChannel::calls(const std::string& method) const {
    std::vector<Call> out;
    for (const auto& c : calls_)
        if (c.method == method) out.push_back(c);
    return out;
}

void ScriptedChannel::sendEvent(channels::Value event) {
    channels_.deliverEvent(channel_ + "/events", std::move(event));
}

}  // namespace velmarin::test
