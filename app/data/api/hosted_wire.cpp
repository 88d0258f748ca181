/*
 * Reads the answers of the hosted resources into models and their failed answers into exceptions,
 * and builds the request body of an image card. The list readers differ in strictness: apps and
 * homes skip entries that are not objects, while surfaces, cards, blocks and pool members go
 * through strictList, where one such entry fails the whole list. Homes, surfaces and inference
 * errors share decodeErrorBody, each with its own rules; apps errors are decoded here instead. The
 * functions keep no state.
 */
#include "app/data/api/hosted_wire.h"

#include "app/data/api/chat_wire.h"
#include "app/data/api/service_errors.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

Value answerObject(std::string_view body, std::string_view what) {
    Value parsed = readAnswerJson(body, what);
    jsonkit::requireObject(parsed, what);
    return parsed;
}

// The result refers to the argument itself, so callers hold the parsed value in a local that
// outlives their loop.
const Value& answerArray(const Value& parsed, std::string_view what) {
    if (!parsed.is_array()) throw jsonkit::TypeError(std::string(what) + " is not a list");
    return parsed;
}

// Every entry must be an object.
template <class T>
std::vector<T> strictList(std::string_view body, std::string_view what) {
    // Entries keep their order, and nothing is returned unless all of them convert: in [{...}, 5]
    // the second entry throws and the first is discarded with the list.
    const Value parsed = readAnswerJson(body, what);
    std::vector<T> out;
    for (const Value& entry : answerArray(parsed, what))
        out.push_back(
            T::fromJson(jsonkit::requireObject(entry, "an entry of " + std::string(what))));
    return out;
}

}  // namespace

// ---- Apps

AppsApiException::AppsApiException(int status, std::string message)
    : std::runtime_error("AppsApiException(" + std::to_string(status) + "): " + message),
      status_(status),
      message_(std::move(message)) {}

// A body {"error":"busy"} gives the message "busy". One that is not JSON, is not an object or has
// no text under "error" is kept whole, so the host's own words still reach the caller.
AppsApiException AppsApiException::fromAnswer(int status, std::string_view body) {
    const auto parsed = jsonkit::parse(body);
    if (parsed && parsed->is_object()) {
        if (auto error = jsonkit::tolerantString(*parsed, "error")) {
            return AppsApiException(status, std::move(*error));
        }
    }
    return AppsApiException(status, std::string(body));
}

std::vector<models::AppView> readAppViews(std::string_view body) {
    const Value parsed = readAnswerJson(body, "the apps list");
    std::vector<models::AppView> out;
    // Entries that are not objects are dropped, but nothing here catches an error from
    // AppView::fromJson, so an object it rejects fails the whole list.
    for (const Value& entry : answerArray(parsed, "the apps list"))
        if (entry.is_object()) out.push_back(models::AppView::fromJson(entry));
    return out;
}

models::AppView readAppView(std::string_view body) {
    return models::AppView::fromJson(answerObject(body, "the app answer"));
}

// ---- Homes

HomesApiException::HomesApiException(int status, std::string code, std::string message)
    : ServiceException("HomesApiException", "/", status, std::move(code), std::move(message)) {}

HomesApiException HomesApiException::fromAnswer(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::homes);
    return HomesApiException(status, std::move(e.code), std::move(e.message));
}

std::vector<models::HomeView> readHomeViews(std::string_view body) {
    const Value answer = answerObject(body, "the homes list");
    std::vector<models::HomeView> out;
    const Value* items = jsonkit::find(answer, "items");
    // A missing or null list means no homes, so {} reads as an empty result, whereas {"items":5}
    // is a type error below.
    if (items == nullptr || items->is_null()) return out;
    if (!items->is_array()) throw jsonkit::TypeError("key \"items\" is not a list");
    for (const Value& item : *items)
        if (item.is_object()) out.push_back(models::HomeView::fromJson(item));
    return out;
}

// ---- Surfaces

SurfacesApiException::SurfacesApiException(int status, std::string code, std::string message)
    : ServiceException("SurfacesApiException", "/", status, std::move(code), std::move(message)) {}

SurfacesApiException SurfacesApiException::fromAnswer(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::surfaces);
    return SurfacesApiException(status, std::move(e.code), std::move(e.message));
}

std::vector<models::SurfaceView> readSurfaceViews(std::string_view body) {
    return strictList<models::SurfaceView>(body, "the surface list");
}

std::vector<models::SurfaceCard> readSurfaceCards(std::string_view body) {
    return strictList<models::SurfaceCard>(body, "the card list");
}

std::vector<models::SurfaceBlock> readSurfaceBlocks(std::string_view body) {
    return strictList<models::SurfaceBlock>(body, "the block list");
}

// There is no fallback to an empty id: an answer that is no object or lacks the string throws.
std::string readAssetId(std::string_view body) {
    return jsonkit::requireString(answerObject(body, "the asset answer"), "asset_id");
}

std::optional<WhoAmI> readWhoAmI(std::string_view body) {
    const Value me = answerObject(body, "the principal");
    auto id = jsonkit::tolerantString(me, "id");
    auto role = jsonkit::tolerantString(me, "role");
    // A principal without both texts gives no value rather than an error, but a body that is not a
    // JSON object has already thrown above.
    if (!id || !role) return std::nullopt;
    return WhoAmI{std::move(*id), std::move(*role)};
}

// The sizes are copied as given and not checked against the asset, so the caller fills them in
// beforehand.
Value imageCardBody(const SurfaceImage& image) {
    Value media = Value::object();
    media["ref"] = "operator_asset";
    media["asset_id"] = image.assetId;
    media["content_type"] = image.contentType;
    media["width"] = image.width;
    media["height"] = image.height;
    media["bytes"] = image.bytes;
    Value card = Value::object();
    card["kind"] = "image";
    // `media` is spent after this move, so its members must be complete by here.
    card["media"] = std::move(media);
    card["fit"] = std::string(models::nameOf(image.fit));
    if (!image.caption.empty()) card["caption"] = image.caption;
    card["display_safe"] = true;
    return card;
}

// ---- Inference

InferenceApiException::InferenceApiException(int status, std::string code, std::string message)
    : ServiceException("InferenceApiException", ", ", status, std::move(code), std::move(message)) {
}

// Differs from fromStreamAnswer only in the rules it passes. Swapping the two changes the code an
// unreadable body gets, which callers that compare codes would notice.
InferenceApiException InferenceApiException::fromAnswer(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::inference);
    return InferenceApiException(status, std::move(e.code), std::move(e.message));
}

InferenceApiException InferenceApiException::fromStreamAnswer(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::inferenceStream);
    return InferenceApiException(status, std::move(e.code), std::move(e.message));
}

// One entry that is not an object rejects the answer, so the caller does not work with a partial
// pool.
std::vector<models::InferencePoolMember> readInferencePool(std::string_view body) {
    return strictList<models::InferencePoolMember>(body, "the inference pool");
}

}  // namespace velmarin::data
