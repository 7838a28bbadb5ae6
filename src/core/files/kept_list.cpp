/*
 * Wraps a list of entries in a JSON object that names its kind and version, and unwraps it again.
 * Saving builds the object, turns it into text and passes that to write_whole_file. Opening reads
 * the text, checks the format, the version and the list in that order, and only then hands entries
 * to the caller. Both directions take the format name from format_of, so a file is recognised by
 * the same kind it was saved under.
 */
#include "core/files/kept_list.h"

#include "core/common/error.h"
#include "core/files/whole_file.h"

namespace pelworth {

namespace {

std::string format_of(KeptList list) { return "pelworth-" + std::string(list.kind); }

}  // namespace

void save_kept_list(const std::filesystem::path& file, KeptList list, Value::Array entries,
                    FileAccess access, Value::Object beside) {
    Value::Object kept;
    add_member(kept, "format", Value(format_of(list)));
    add_member(kept, "version", Value(list.version));
    add_member(kept, std::string(list.kind), Value(std::move(entries)));
    for (Member& member : beside) kept.push_back(std::move(member));
    const std::string text = indented_json(Value(std::move(kept))) + "\n";
    // What could not be opened again is not saved.
    if (text.size() > MOST_WHOLE_FILE_BYTES)
        throw ConfigError("Cannot save " + file.string() + ": it would be larger than " +
                          std::to_string(MOST_WHOLE_FILE_BYTES / (1024 * 1024)) +
                          " MiB, more than a list is opened with");
    write_whole_file(file, text, access);
}

void open_kept_list(const std::filesystem::path& file, KeptList list,
                    const std::function<void(const Value& entry)>& take,
                    const std::function<void(const Value& whole)>& take_whole) {
    // Read outside the try, since the ConfigError thrown here already names the file.
    const std::string content = read_whole_file(file);
    try {
        const Value kept = parse_document(content);
        const Value* format = kept.member("format");
        if (format == nullptr || format->as<std::string>() == nullptr ||
            *format->as<std::string>() != format_of(list))
            throw PayloadError("it is not a file of Pelworth " + std::string(list.kind));
        const Value* version = kept.member("version");
        // Any version up to list.version passes, so `take` may meet entries from older files.
        if (version == nullptr || version->as<std::int64_t>() == nullptr ||
            *version->as<std::int64_t>() > list.version)
            throw PayloadError("it was written by a newer Pelworth");
        const Value* entries = kept.member(list.kind);
        if (entries == nullptr || !entries->is<Value::Array>())
            throw PayloadError("it has no \"" + std::string(list.kind) + "\" list");
        // Entries are handed over one by one: those before a bad one have already been taken when
        // the error reaches the caller.
        for (const Value& entry : *entries->as<Value::Array>()) take(entry);
        if (take_whole) take_whole(kept);
    } catch (const PayloadError& e) {
        throw ConfigError("Cannot open " + file.string() + ": " + e.what());
    }
}

}  // namespace pelworth
