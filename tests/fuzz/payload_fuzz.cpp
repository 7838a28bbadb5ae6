// Feeds arbitrary bytes to the payload parser and every writer; a document must also survive a
// round trip through its compact JSON text unchanged, and the compact form written while reading
// must be the document's, as must the value texts of the top-level members taken down then.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/payload/payload_document.h"
#include "core/payload/top_level_members.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const pelworth::Value document = pelworth::parse_document(text);
        const std::string compact = pelworth::compact_json(document);
        pelworth::indented_json(document);
        pelworth::value_text(document);
        if (pelworth::compact_json(pelworth::parse_document(compact)) != compact) std::abort();
        // The form written while reading must be the same, without the document.
        if (pelworth::compact_json_text(text) != compact) std::abort();
        pelworth::TopLevelMembers members;
        std::string taken_compact;
        pelworth::compact_json_text(taken_compact, text, pelworth::Encoding::unchecked, &members);
        if (taken_compact != compact) std::abort();
        if (members.taken()) {
            const auto& object = *document.as<pelworth::Value::Object>();
            if (members.size() != object.size()) std::abort();
            for (const pelworth::Member& member : object) {
                std::string scratch;
                const auto text_taken =
                    members.value_text_at(members.position(member.key), scratch);
                if (!text_taken || *text_taken != pelworth::value_text(member.value)) std::abort();
            }
        }
    } catch (const pelworth::PayloadError&) {
        // What the document refuses, the reading refuses too.
        try {
            pelworth::compact_json_text(text);
            std::abort();
        } catch (const pelworth::PayloadError&) {
        }
    }
    return 0;
}
