/*
 * Turns the provider's loading, error or data state for one event into the phase, texts and rows
 * that the detail screen draws. The constructor subscribes and then applies the current state
 * itself; later states pass through the same apply() before onChange is called. Rows come from the
 * stored object, while the copy uses the text already formatted for display.
 */
#include "app/features/events/event_detail_model.h"

#include "app/providers/ingress_providers.h"
#include "toolkit/async/error_text.h"

namespace velmarin::features {

std::string prettyJson(const jsonkit::Value& value) {
    // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
    // would throw.
    return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string eventDetailTitle(const std::string& eventId) {
    // Characters, not bytes: an id is never cut inside a UTF-8 sequence.
    std::size_t count = 0, end = 0;
    while (end < eventId.size() && count < 8) {
        ++end;
        // Bytes of the form 10xxxxxx continue a character. For "éabcdefghi" the first step takes
        // two bytes, so eight characters end at byte 9 and the title is "éabcdefg".
        while (end < eventId.size() && (static_cast<unsigned char>(eventId[end]) & 0xC0) == 0x80)
            ++end;
        ++count;
    }
    return eventId.substr(0, end);
}

namespace {

// A missing key and a value that is not a string both give an empty text, so a malformed event
// still yields all its rows.
std::string textField(const jsonkit::Value& map, const char* key) {
    const jsonkit::Value* v = jsonkit::find(map, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

EventDetailModel::EventDetailModel(state::ProviderContainer& providers, std::string eventId,
                                   l10n::AppLocalizations texts)
    : eventId_(std::move(eventId)), texts_(texts), title_(eventDetailTitle(eventId_)) {
    const auto& entry = providers::ingressEventDetailProvider(eventId_);
    sub_ = providers.listen(
        entry,
        [this](const state::AsyncValue<jsonkit::Value>*,
               const state::AsyncValue<jsonkit::Value>& next) {
            apply(next);
            if (onChange) onChange();
        },
        false);
    // Sets the first phase without calling onChange, which no one can have assigned yet.
    apply(providers.read(entry));
}

void EventDetailModel::apply(const state::AsyncValue<jsonkit::Value>& value) {
    // A state that still carries a value while it reloads, or after an error, counts as loaded, so
    // the shown event does not vanish.
    if (value.isLoading() && !value.hasValue()) {
        phase_ = Phase::loading;
        return;
    }
    if (value.hasError() && !value.hasValue()) {
        phase_ = Phase::failed;
        error_ = texts_.eventDetailError(async::errorText(value.error()));
        return;
    }
    if (!value.value().is_object()) {
        phase_ = Phase::failed;
        error_ = texts_.eventDetailError("the event is not a JSON object");
        return;
    }
    phase_ = Phase::loaded;
    event_ = value.value();
    payload_ = prettyJson(*event_);
}

std::vector<EventDetailRow> EventDetailModel::rows() const {
    if (!event_) return {};
    return {
        {"type", texts_.eventDetailType(), textField(*event_, "type")},
        {"source", texts_.eventDetailSource(), textField(*event_, "source")},
        {"protocol", texts_.eventDetailProtocol(), textField(*event_, "velmarin_protocol")},
        {"time", texts_.eventDetailTime(), textField(*event_, "time")},
        {"id", texts_.eventDetailId(), eventId_},
    };
}

async::Future<bool> EventDetailModel::copy(services::ClipboardContext context) const {
    services::CopyOptions options;
    options.context = std::move(context);
    return services::AppClipboard::instance().copy(payload_, std::move(options));
}

}  // namespace velmarin::features
