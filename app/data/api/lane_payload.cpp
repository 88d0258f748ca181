/*
 * Converts a lane payload between bytes, raw JSON and models. encode writes the object form from
 * models; decode accepts that form or a bare block array and keeps the blocks and the reply
 * reference raw. Building models from them is left to toBlocks and replyTo, so a payload can
 * decode and still fail in toBlocks.
 */
#include "app/data/api/lane_payload.h"

#include "json_core/json.h"

namespace velmarin::data {

using jsonkit::Value;

std::string LanePayload::encode(const std::vector<models::Block>& blocks, const std::string& ref,
                                const std::optional<models::ReplyRef>& replyTo) {
    Value object = Value::object();
    Value list = Value::array();
    for (const auto& b : blocks)
        list.push_back(b.toJson());
    object["blocks"] = std::move(list);
    object["ref"] = ref;
    if (replyTo) object["reply_to"] = replyTo->toWire();
    return jsonkit::write(object);
}

LanePayload LanePayload::decode(std::string_view bytes) {
    if (!json::isValidUtf8(bytes)) throw jsonkit::FormatError("a lane payload is not valid UTF-8");
    auto parsed = jsonkit::parse(bytes);
    if (!parsed) throw jsonkit::FormatError("a lane payload is not valid JSON");
    LanePayload p;
    // The array form carries blocks alone, so origin, ref and replyToRaw stay unset; [] decodes to
    // a payload without blocks.
    if (parsed->is_array()) {
        p.blocks.assign(parsed->begin(), parsed->end());
        return p;
    }
    if (!parsed->is_object()) {
        throw jsonkit::FormatError("a lane payload is a block array or an object with `blocks`");
    }
    const Value& o = *parsed;
    // A null origin counts as absent, which lets decode accept what toJson writes for a payload
    // without one.
    if (const Value* origin = jsonkit::find(o, "origin"); origin && !origin->is_null()) {
        if (!origin->is_string())
            throw jsonkit::FormatError("lane payload `origin` is not a string");
        p.origin = origin->get<std::string>();
    }
    const Value* blocks = jsonkit::find(o, "blocks");
    if (blocks == nullptr || !blocks->is_array()) {
        throw jsonkit::FormatError("an object lane payload carries no `blocks` array");
    }
    p.blocks.assign(blocks->begin(), blocks->end());
    // Unlike a bad origin, a bad ref is no error: it is dropped and the payload still decodes.
    if (auto ref = jsonkit::tolerantString(o, "ref"); ref && models::isMessageRef(*ref)) {
        p.ref = std::move(ref);
    }
    // Kept whatever its type; replyTo later ignores anything but an object.
    if (const Value* reply = jsonkit::find(o, "reply_to")) p.replyToRaw = *reply;
    return p;
}

std::vector<models::Block> LanePayload::toBlocks() const {
    std::vector<models::Block> out;
    out.reserve(blocks.size());
    for (const Value& raw : blocks) {
        if (!raw.is_object()) throw jsonkit::TypeError("a lane payload block is not an object");
        out.push_back(models::Block::fromJson(raw));
    }
    return out;
}

std::optional<models::ReplyRef> LanePayload::replyTo() const {
    if (!replyToRaw || !replyToRaw->is_object()) return std::nullopt;
    return models::ReplyRef::fromJson(*replyToRaw);
}

Value LanePayload::toJson() const {
    Value o = Value::object();
    // An absent origin is written as null, while an absent ref or reply is left out. A raw reply
    // that is not an object disappears here, because replyTo gives none for it.
    o["origin"] = origin ? Value(*origin) : Value(nullptr);
    o["blocks"] = Value(blocks);
    if (ref) o["ref"] = *ref;
    if (auto reply = replyTo()) o["reply_to"] = reply->toWire();
    return o;
}

}  // namespace velmarin::data
