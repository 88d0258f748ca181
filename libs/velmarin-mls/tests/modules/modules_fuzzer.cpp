// Feeds untrusted bytes to every reader of the modules: identity bytes,
// delegation records, settings payloads, group records, group files and
// timestamps.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "canonical.h"
#include "credential.h"
#include "delegation.h"
#include "group_context.h"
#include "rfc3339.h"
#include "rules.h"
#include "storage.h"

using namespace velmarin::mls::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the reader, so there must be one; size - 1 would also wrap round for an
    // empty input.
    if (size == 0) return 0;
    ByteView in(data + 1, size - 1);
    std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
    // Remainder 5 has no case of its own and goes to the timestamp reader: a first byte of 12
    // gives 5, and 13 gives 6, the group file.
    switch (data[0] % 7) {
        case 0: {
            SigningIdentity id;
            id.credential.content.assign(in.begin(), in.end());
            (void)Leaf::of(id);
            // Only the versioned form is written out again; the other alternative has nothing
            // further to exercise here.
            if (auto p = parse_identity(in); p.ok()) {
                if (auto* v = std::get_if<VelmarinIdentity>(&*p)) {
                    (void)v->member_identity();
                    (void)v->to_identity_bytes();
                }
            }
            break;
        }
        case 1:
            if (auto r = parse_delegation_record(text); r.ok())
                (void)canonical_delegation_bytes(*r);
            break;
        case 2: {
            Bytes payload(in.begin(), in.end());
            ExtensionList list;
            // Puts the same payload under each type in the range, ends included, so one input
            // reaches the reader of each setting.
            for (uint16_t t = kGroupProfileType; t <= kGroupSequencerType; ++t)
                list.push_back({t, payload});
            (void)GroupExtensions::from_list(list);
            break;
        }
        case 3:
            if (auto g = GroupExtensions::from_json(text); g.ok()) {
                (void)g->validate();
                (void)GroupExtensions::from_json(g->to_json());
            }
            break;
        case 4:
            (void)decode_group_record(in);
            break;
        case 6: {
            // The bytes as a group file: read, written over, read back.
            static const struct Dir {
                std::filesystem::path path;
                Dir() {
                    char tmpl[] = "/tmp/velmarin-mls-fuzz-XXXXXX";
                    // mkdtemp fills in the X's within tmpl and returns that same buffer, so the
                    // name is copied into path before tmpl goes away. The object is static: one
                    // directory serves the whole run.
                    path = mkdtemp(tmpl);
                }
                ~Dir() {
                    // Taking an error code keeps a failed cleanup from throwing out of the
                    // destructor.
                    std::error_code ec;
                    std::filesystem::remove_all(path, ec);
                }
            } dir;
            const Bytes key(32, 7), id{0x0a};
            auto store = SealedStore::open(dir.path, key).value();
            // The stream is a temporary, closed at the end of this statement, so the bytes are in
            // the file before the store reads it.
            std::ofstream(store.path(kGroupsDir, id), std::ios::binary | std::ios::trunc)
                .write(text.data(), static_cast<std::streamsize>(text.size()));
            (void)store.open_read(kGroupsDir, kGroupStateLabel, id);
            const Bytes record = {1, 0, 0, 0, 0, 0, 0, 0, 0};
            // Whatever the file held before, a write must succeed; abort makes the fuzzer report
            // it if not.
            if (!store.slot_write(kGroupsDir, kGroupStateLabel, id, record).ok()) abort();
            // A second store with the same key has to find the record in the file, not in anything
            // the first one remembers.
            auto fresh = SealedStore::open(dir.path, key).value();
            auto back = fresh.open_read(kGroupsDir, kGroupStateLabel, id);
            if (!back.ok() || !back->has_value() ||
                Bytes((*back)->begin(), (*back)->end()) != record)
                abort();
            break;
        }
        default:
            (void)parse_rfc3339_seconds(text);
            break;
    }
    return 0;
}
