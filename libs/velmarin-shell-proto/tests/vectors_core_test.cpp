// The verifier's own rules, seen through the error text it ends a run with.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "json_core/strict.h"
#include "vectors.h"

namespace velmarin::shell::vectors {
namespace {

// "ok N" on success, else "kind: text".
std::string outcome(const std::string& text) {
    // The verifier takes a pointer and a length, so text needs no terminator and may hold zero
    // bytes. It returns either the number of cases it checked or a ShellError.
    auto r = runVectorFile(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (const auto* n = std::get_if<uint64_t>(&r)) {
        return "ok " + std::to_string(*n);
    }
    const auto& e = std::get<ShellError>(r);
    // The kind is printed as its enumerator value, so the expected strings below, such as "11:
    // vector shape", depend on the numbering of Kind. The text may be null, and a null pointer
    // must not be added to a string.
    return std::to_string(static_cast<int>(e.kind)) + ": " + (e.text ? e.text : "");
}

// Opened as binary so that no byte is translated on the way in. A file that cannot be opened gives
// an empty string, which outcome reports as "11: vector JSON".
std::string load(const std::string& name) {
    std::ifstream in(std::filesystem::path(VECTOR_DATA_DIR) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(VectorFiles, CommittedFilesPass) {
    for (const char* f : {"inner.json", "structured.json", "recording.json", "record.json",
                          "presence.json", "handshake.json"}) {
        SCOPED_TRACE(f);
        // Only the first three characters are compared, so adding cases to a file does not break
        // this test. The whole outcome is printed to show the error text on failure.
        EXPECT_EQ(outcome(load(f)).substr(0, 3), "ok ") << outcome(load(f));
    }
}

// The arguments are pasted in as raw JSON, so a caller can pass a table or a case of the wrong
// shape. With the default empty lists the count covers just what the caller adds.
std::string innerFile(const std::string& types, const std::string& cases = "[]",
                      const std::string& malformed = "[]") {
    return R"({"description":"d","types":)" + types + R"(,"cases":)" + cases + R"(,"malformed":)" +
           malformed + "}";
}

// Builds the type table as pairs of code and name, with codes counted from 1 in the order of the
// list. "ack" is the sixth name, hence the 06 that opens the encoded ack messages below. drop
// shortens the table from its end, and rename replaces the first name, each giving a table the
// verifier must refuse.
std::string typeTable(int drop = 0, const char* rename = nullptr) {
    static const char* names[] = {"out",
                                  "snapshot",
                                  "in",
                                  "signal",
                                  "resize",
                                  "ack",
                                  "credit",
                                  "presence",
                                  "take_input",
                                  "roles",
                                  "exit",
                                  "host_stopping",
                                  "structured",
                                  "recording_list",
                                  "recording_listing",
                                  "recording_fetch",
                                  "recording_header",
                                  "recording_chunk",
                                  "recording_rewrap",
                                  "rekey",
                                  "error"};
    std::string t = "[";
    // The 21 must match the length of names: a larger bound would read past the array, a smaller
    // one would leave out the last types. With drop 1 the table ends at code 20, "rekey".
    for (int i = 0; i < 21 - drop; ++i) {
        t += (i ? ",[" : "[") + std::to_string(i + 1) + ",\"" +
             (i == 0 && rename ? rename : names[i]) + "\"]";
    }
    return t + "]";
}

// text is an owned string because many rows are built at run time. In the handshake test it holds
// an outcome already computed, not the text of a file.
struct Edge {
    std::string text;
    const char* outcome;
};

TEST(VectorFiles, ChoosingAndReadingAFile) {
    const std::string table = typeTable();
    // The bytes are the type 06, the length 0000000c, which is 12, and then the 12 characters of
    // {"offset":1} in hex. The two literals join into one string, so the hex is not interrupted.
    const std::string ackCase = R"([{"message":{"type":"ack","offset":1},"bytes":"06000000)"
                                R"(0c7b226f6666736574223a317d"}])";
    // Whitespace after the JSON value is accepted, but other text is not. Encoded bytes are
    // compared as lower-case hex, so the upper-case ack row fails even though it stands for the
    // same bytes. A malformed entry counts as passed when the decoder refuses it, as with "0600",
    // but it must first be readable hex: "060" and "zz" end the run.
    const Edge cases[] = {
        {"", "11: vector JSON"},
        {"[]", "11: unknown vector file"},
        {"\"cases\"", "11: unknown vector file"},
        {"7", "11: unknown vector file"},
        {"{}", "11: unknown vector file"},
        {"{\"description\":\"d\"} x", "11: vector JSON"},
        {R"({"description":"d","cases":[]})"
         "\n\t ",
         "ok 0"},
        {R"({"cases":[]})", "11: vector shape"},
        {R"({"description":"d","cases":[],"extra":1})", "11: vector shape"},
        {R"({"description":1,"description":"d","cases":[]})", "ok 0"},
        {R"({"description":"d","cases":[],"refusals":[],"window":[]})", "11: vector shape"},
        {R"({"description":"d","cases":[],"refusals":[]})", "ok 0"},
        {R"({"description":"d","types":[],"cases":[],"malformed":[]})", "11: type table"},
        {std::string(128, '[') + std::string(128, ']'), "11: vector JSON"},
        // Inner files.
        {innerFile(table), "ok 0"},
        {innerFile(typeTable(1)), "11: type table"},
        {innerFile(typeTable(0, "OUT")), "11: type table"},
        {innerFile(R"([[1,"out",0]])"), "11: vector shape"},
        {innerFile(R"([[256,"out"]])"), "11: vector shape"},
        {innerFile(R"([[-1,"out"]])"), "11: vector shape"},
        {innerFile(R"([[1.0,"out"]])"), "11: vector shape"},
        {innerFile(R"([["1","out"]])"), "11: vector shape"},
        {innerFile(table, ackCase), "ok 1"},
        {innerFile(table, R"([[{"type":"ack","offset":1},"060000000c7b226f6666736574223a317d"]])"),
         "ok 1"},
        {innerFile(
             table,
             R"([{"message":{"type":"ack","offset":1},"bytes":"060000000C7B226F6666736574223A317D"}])"),
         "11: inner encode"},
        {innerFile(table, R"([{"message":{"type":"ack","offset":"1"},"bytes":""}])"),
         "11: vector shape"},
        {innerFile(table, "[]", R"([""])"), "11: malformed message decoded"},
        {innerFile(table, "[]", R"(["060"])"), "11: odd hex"},
        {innerFile(table, "[]", R"(["zz"])"), "11: hex digit"},
        {innerFile(table, "[]", R"(["0600"])"), "ok 1"},
        // Structured files.
        {R"({"schema":"velmarin.shell.structured.v1","description":"","bodies":[],"invalid":[]})",
         "ok 0"},
        {R"({"schema":"velmarin.shell.structured.v1 ","description":"","bodies":[],"invalid":[]})",
         "11: structured schema id"},
        {R"({"schema":"Velmarin.shell.structured.v1","description":"","bodies":[],"invalid":[]})",
         "11: structured schema id"},
        {R"({"schema":"velmarin.shell.structured.v1","description":"","bodies":[[]],"invalid":[]})",
         "9: structured body"},
        {R"({"schema":"velmarin.shell.structured.v1","description":"","invalid":[],)"
         R"("bodies":[{"event":"status","state":"idle","append":false}]})",
         "11: structured round trip"},
        {R"({"schema":"velmarin.shell.structured.v1","description":"","bodies":[],"invalid":[],)"
         R"("tolerated":[{"event":"status","state":"idle","append":false}]})",
         "ok 1"},
        {R"({"schema":"velmarin.shell.structured.v1","description":"","bodies":[],)"
         R"("invalid":[{"input":"cancel"}]})",
         "11: invalid structured body decoded"},
        {R"({"schema":"velmarin.shell.structured.v1","description":"","bodies":[],"invalid":[],)"
         R"("tolerated":[{"input":"Cancel"}]})",
         "11: tolerated structured body refused"},
        {R"({"schema":"velmarin.shell.structured.v1","bodies":[],"invalid":[]})",
         "11: vector shape"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
    }
}

TEST(VectorFiles, HexAndStatusNames) {
    // Reading takes both cases and writing gives lower case only. The tests below rely on this: an
    // expected value put in upper case still decodes but no longer matches what the verifier
    // writes.
    EXPECT_EQ(decodeHex("aBcD"), (Bytes{0xab, 0xcd}));
    EXPECT_EQ(encodeHex(Bytes{0xab, 0xcd}), "abcd");
    EXPECT_TRUE(decodeHex("").empty());
    // Eleven kinds share eight names, so a name alone does not tell, for example, WrongDeviceKey
    // from Handshake.
    const std::pair<Kind, const char*> names[] = {
        {Kind::Handshake, "shell_handshake_failed"},
        {Kind::WrongDeviceKey, "shell_handshake_failed"},
        {Kind::RecordAuth, "shell_record_rejected"},
        {Kind::SendExhausted, "shell_record_rejected"},
        {Kind::Presence, "shell_presence_required"},
        {Kind::DeviceKeys, "shell_presence_required"},
        {Kind::ResumeExpired, "shell_resume_expired"},
        {Kind::Message, "shell_message_malformed"},
        {Kind::Recording, "shell_recording_unreadable"},
        {Kind::InvalidInput, "shell_invalid_input"},
        {Kind::Rng, "shell_rng_failed"},
    };
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(statusName(kind), name);
    }
}

// Object members are matched by name, so their order does not count, while the order of an array
// does. A number's class is part of its value: 1 and 1.0 are different.
TEST(VectorFiles, JsonEqualityKeepsNumberClasses) {
    auto j = [](const char* t) { return *json::parseStrict(t); };
    EXPECT_TRUE(jsonEqual(j(R"({"a":[1,-1,1.5],"b":{}})"), j(R"({"b":{},"a":[1,-1,1.5]})")));
    EXPECT_FALSE(jsonEqual(j("1"), j("1.0")));
    EXPECT_FALSE(jsonEqual(j("[1,2]"), j("[2,1]")));
    EXPECT_FALSE(jsonEqual(j(R"({"a":1})"), j(R"({"a":1,"b":1})")));
    EXPECT_FALSE(jsonEqual(j("\"a\""), j("\"A\"")));
}

// Starts from a case known to pass and changes one thing at a time, so that each error text can be
// tied to one change. The unchanged case runs first as the control.
TEST(VectorFiles, RecordingCasesBiteWhereTheyShould) {
    Json file = *json::parseStrict(load("recording.json"));
    const Json first = file["cases"][0];
    // Changes a copy of the case and puts it in a copy of the file, so no change carries over to
    // the next call. The file keeps its other members and has one case, so success reads "ok 1".
    auto with = [&](const std::function<void(Json&)>& change) {
        Json c = first;
        change(c);
        Json f = file;
        f["cases"] = Json::array({c});
        return outcome(json::write(f));
    };
    auto upper = [](std::string s) {
        for (auto& ch : s) {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF. Digits stay as they are.
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        return s;
    };
    EXPECT_EQ(with([](Json&) {}), "ok 1");
    EXPECT_EQ(with([&](Json& c) { c["file"] = upper(c["file"].get<std::string>()); }),
              "11: recording file");
    // The outsider becomes the first recipient, secret included, and can therefore open the
    // recording. The next check copies only the device and still passes, so a shared device name
    // is not enough to open it.
    EXPECT_EQ(with([](Json& c) { c["outsider"] = c["recipients"][0]; }),
              "11: an outsider opened the recording");
    EXPECT_EQ(with([](Json& c) { c["outsider"]["device"] = c["recipients"][0]["device"]; }),
              "ok 1");
    // 62 hex digits are 31 bytes, one short of the 32 required.
    EXPECT_EQ(with([](Json& c) { c["outsider"]["secret"] = std::string(62, 'a'); }),
              "11: expected 32 bytes");
    EXPECT_EQ(with([](Json& c) { c["recipients"] = Json::array(); }), "10: no recipients");
    EXPECT_EQ(with([](Json& c) { c["chunks"] = Json::array({"abc"}); }), "11: odd hex");
    // The short seed is not refused for its length; it shows up as a file that differs from the
    // expected one.
    EXPECT_EQ(with([](Json& c) { c["seed"] = "00"; }), "11: recording file");
    // segment must be an integer that fits 32 unsigned bits: 4294967296 is 2^32, one past the
    // largest. 1.0 is refused for its number class and "1" for being a string.
    for (const char* segment : {"4294967296", "-1", "1.5", "1.0", "\"1\""}) {
        EXPECT_EQ(with([&](Json& c) { c["segment"] = *json::parseStrict(segment); }),
                  "11: vector shape")
            << segment;
    }
    EXPECT_EQ(with([](Json& c) { c["extra"] = 1; }), "11: vector shape");
    // Same file twice: nothing depends on the clock or the system's randomness.
    EXPECT_EQ(outcome(load("recording.json")), "ok 4");
    EXPECT_EQ(outcome(load("recording.json")), "ok 4");
}

TEST(VectorFiles, RecordCasesBiteWhereTheyShould) {
    Json file = *json::parseStrict(load("record.json"));
    auto only = [&](const char* list, const Json& c) {
        Json f = file;
        // The three lists are emptied but kept, since a list left out would be an error of shape.
        // Each gets its own empty array, so the push below fills just the named one.
        f["seal"] = f["rekey"] = f["window"] = Json::array();
        f[list].push_back(c);
        return outcome(json::write(f));
    };
    auto upper = [](std::string s) {
        for (auto& ch : s) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        return s;
    };
    Json seal = file["seal"][0];
    Json rekey = file["rekey"][0];
    Json window = file["window"][0];
    EXPECT_EQ(only("seal", seal), "ok 1");
    Json s = seal;
    s["record"] = upper(s["record"].get<std::string>());
    EXPECT_EQ(only("seal", s), "11: seal record");
    // Set back to the committed case before each change; otherwise the earlier error could hide
    // the one being tested.
    s = seal;
    s["key"] = s["key"].get<std::string>().substr(2);
    EXPECT_EQ(only("seal", s), "11: expected 32 bytes");
    s = seal;
    s["nonce"] = -1;
    EXPECT_EQ(only("seal", s), "11: vector shape");
    Json r = rekey;
    r["next"] = upper(r["next"].get<std::string>());
    EXPECT_EQ(only("rekey", r), "11: rekey");
    Json w = window;
    // Outcome names are compared exactly, including case. Two entries get as far as that
    // comparison, while the single entry tried next is refused because the list has the wrong
    // length.
    w["expect"] = Json::array({"ok", "Replay"});
    EXPECT_EQ(only("window", w), "11: window outcome");
    w["expect"] = Json::array({"ok"});
    EXPECT_EQ(only("window", w), "11: window case shape");
    // expect still has the wrong length from the step above, so this also shows that the key is
    // read before the lengths are compared.
    w["key"] = "00";
    EXPECT_EQ(only("window", w), "11: expected 32 bytes");
    w = window;
    w["announcements"] = nullptr;
    EXPECT_EQ(only("window", w), "11: vector shape");
    // Empty lists pass with a count of 0. Adding "unlock", a list of the presence file, then makes
    // the shape wrong, so lists of two families cannot be mixed.
    Json f = file;
    f["seal"] = f["rekey"] = f["window"] = Json::array();
    EXPECT_EQ(outcome(json::write(f)), "ok 0");
    f["unlock"] = Json::array();
    EXPECT_EQ(outcome(json::write(f)), "11: vector shape");
}

TEST(VectorFiles, PresenceCasesBiteWhereTheyShould) {
    Json file = *json::parseStrict(load("presence.json"));
    // Empties both lists and adds the one case, so "ok 1" means that this case was checked.
    auto only = [&](const char* list, const Json& c) {
        Json f = file;
        f["unlock"] = f["deviceKeys"] = Json::array();
        f[list].push_back(c);
        return outcome(json::write(f));
    };
    Json unlock = file["unlock"][0];
    Json keys = file["deviceKeys"][0];
    EXPECT_EQ(only("unlock", unlock), "ok 1");
    Json u = unlock;
    u["expect"] = "OK";
    EXPECT_EQ(only("unlock", u), "11: unlock outcome");
    u = unlock;
    u["handshakeHash"] = u["handshakeHash"].get<std::string>().substr(2);
    EXPECT_EQ(only("unlock", u), "11: expected 32 bytes");
    u = unlock;
    u["action"] = "close";
    EXPECT_EQ(only("unlock", u), "11: vector shape");
    EXPECT_EQ(only("unlock", Json::array({"n", "02", "00", "open", "00"})), "11: vector shape");
    Json k = keys;
    // Putting the hex in upper case keeps the bytes and changes only the text, so the failure must
    // come from comparing the signed bytes as written.
    std::string sb = k["signedBytes"].get<std::string>();
    for (auto& ch : sb) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    k["signedBytes"] = sb;
    EXPECT_EQ(only("deviceKeys", k), "11: device keys signed bytes");
    k = keys;
    k["verifiedKind"] = "cli";
    EXPECT_EQ(only("deviceKeys", k), "ok 1");  // a presence key unlocks whatever the kind
    // Builds on the passing case just above: with the changed kind still in place, only the
    // expected outcome is now wrong.
    k["expect"] = "not_required";
    EXPECT_EQ(only("deviceKeys", k), "11: device keys outcome");
    k = keys;
    k["keys"]["dhPublic"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";  // 31 bytes
    EXPECT_EQ(only("deviceKeys", k), "11: vector shape");
    k = keys;
    // Unknown members are refused inside the nested keys object too, not just at the top of a
    // case.
    k["keys"]["extra"] = 1;
    EXPECT_EQ(only("deviceKeys", k), "11: vector shape");
    Json f = file;
    f["cases"] = Json::array();
    EXPECT_EQ(outcome(json::write(f)), "11: vector shape");
}

TEST(VectorFiles, HandshakeCasesBiteWhereTheyShould) {
    Json file = *json::parseStrict(load("handshake.json"));
    auto only = [&](const char* list, const Json& c) {
        Json f = file;
        f["cases"] = f["refusals"] = Json::array();
        f[list].push_back(c);
        return outcome(json::write(f));
    };
    // These positions depend on the order of the committed file: case 0 must be an open, case 2 a
    // resume with a psk. Entries inserted before them would change what the rows below test.
    const Json open = file["cases"][0];
    const Json resume = file["cases"][2];
    const Json refusal = file["refusals"][0];
    // Takes the case by value and returns the changed copy, so open, resume and refusal can be
    // used again in later rows.
    auto changed = [](Json c, const char* key, Json v) {
        c[key] = std::move(v);
        return c;
    };
    std::string ticket = open["ticketId"].get<std::string>();
    std::string upperMsg1 = open["msg1"].get<std::string>();
    for (auto& ch : upperMsg1) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    Json badSender = open;
    badSender["records"][0]["from"] = "Device";
    Json openAsResume = resume;
    openAsResume["prologue"]["action"] = "open";
    std::string pro = resume["prologueBytes"].get<std::string>();
    // The encoded prologue ends with the action. "resume" is six bytes, so its 12 hex digits are
    // cut off and the four bytes of "open" put in their place, which keeps the bytes in step with
    // the field changed above.
    openAsResume["prologueBytes"] = pro.substr(0, pro.size() - 12) + "6f70656e";  // "open"
    // This refusal depends on its prologue: with the one from another refusal the handshake goes
    // through, and the verifier must report that as an error.
    Json otherPrologue = file["refusals"][4];
    otherPrologue["prologue"] = file["refusals"][1]["prologue"];
    // Each call to only runs the verifier while the table is being built, so the loop below just
    // compares strings.
    const Edge cases[] = {
        {only("cases", open), "ok 1"},
        {only("cases", resume), "ok 1"},
        {only("cases", changed(open, "ticketId", ticket + "00")), "11: ticket id"},
        {only("cases", changed(open, "pattern", "IKpsk2")), "11: pattern"},
        {only("cases", changed(resume, "pattern", "IK")), "11: pattern"},
        {only("cases", changed(resume, "psk", nullptr)), "11: pattern"},
        {only("cases", openAsResume), "11: start_resume needs the resume action"},
        {only("cases", changed(open, "msg1", upperMsg1)), "11: msg1"},
        {only("cases", badSender), "11: record sender"},
        {only("cases", changed(open, "hostHello", Json::object({{"resumeTicket", "x"}}))),
         "11: msg2"},
        {only("cases", changed(open, "extra", 1)), "11: vector shape"},
        {only("refusals", refusal), "ok 1"},
        {only("refusals", changed(refusal, "code", "SHELL_RESUME_EXPIRED")),
         "11: refused with another code"},
        {only("refusals", changed(refusal, "msg1", "00")), "ok 1"},  // refused before reading
        {only("refusals", otherPrologue), "11: a refusal vector was accepted"},
        {only("refusals", changed(refusal, "hostStaticSecret", "00")), "11: expected 32 bytes"},
        {only("refusals", Json::object({{"name", "no code"}})), "11: vector shape"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.outcome);
    }
    // The host's randomness runs out while it writes message 2: an internal
    // fault, which the export reports as 99.
    Json f = file;
    // Dropping two hex digits makes the ticket id one byte short. The longer ticket id in the
    // table is an ordinary mismatch, "11: ticket id", but this one stops the run before any
    // comparison.
    f["cases"] = Json::array({changed(open, "ticketId", ticket.substr(2))});
    f["refusals"] = Json::array();
    std::string text = json::write(f);
    // Called directly rather than through outcome, which turns only returned errors into text.
    // text is a named variable because the call reads through a pointer into it.
    EXPECT_THROW(runVectorFile(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                 InternalFault);
}

}  // namespace
}  // namespace velmarin::shell::vectors
