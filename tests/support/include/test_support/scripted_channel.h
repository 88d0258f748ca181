// The native side of a method channel in tests: answers per method, "not
// implemented" for every other method, records every call, and sends
// events on the channel's ".../events" stream.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"

namespace velmarin::test {

class ScriptedChannel {
public:
    using Answer = std::function<async::Future<channels::Value>(const channels::Value& args)>;
    struct Call {
        std::string method;
        channels::Value args;
    };

    explicit ScriptedChannel(channels::Channels& channels,
                             std::string channel = "co.velmarin.chat/location");
    ~ScriptedChannel();
    ScriptedChannel(const ScriptedChannel&) = delete;
    ScriptedChannel& operator=(const ScriptedChannel&) = delete;

    // The same answer for every call.
    void on(const std::string& method, channels::Value answer);
    // Answers computed per call.
    void on(const std::string& method, Answer answer);
    // Answers in turn, the last one again once they are used up.
    void sequence(const std::string& method, std::vector<channels::Value> answers);
    // The native side reports an error with `code`.
    void fail(const std::string& method, std::string code);
    // Back to "not implemented".
    void remove(const std::string& method);

    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Call> calls(const std::string& method) const;
    std::size_t count(const std::string& method) const { return calls(method).size(); }
    void clearCalls() { calls_.clear(); }

    // An event on "<channel>/events".
    void sendEvent(channels::Value event);

private:
    channels::Channels& channels_;
    std::string channel_;
    std::map<std::string, Answer> answers_;
    std::vector<Call> calls_;
};

}  // namespace velmarin::test
