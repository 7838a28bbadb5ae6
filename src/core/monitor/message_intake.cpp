#include "core/monitor/message_intake.h"

#include "core/common/error.h"
#include "core/monitor/topic_filter.h"
#include "core/payload/top_level_members.h"
#include "core/store/received_message.h"

namespace pelworth {

MessageIntake::MessageIntake(std::string filter, const std::filesystem::path& store_directory)
    : filter_(std::move(filter)), store_(store_directory) {}

MessageIntake::Outcome MessageIntake::accept(const MqttMessage& message) {
    // Not value_or, which would read the clock for every message that brings its arrival.
    const auto arrival = message.arrival ? *message.arrival : std::chrono::system_clock::now();
    // The topic tree counts outside the lock, which the window takes to set the filter: growing
    // a tree of many topics takes a while.
    bool passes = false;
    std::uint64_t tree_generation = 0;
    {
        std::lock_guard lock(lock_);
        if (paused_) return {};
        passes = topic_matches(filter_, message.topic);
        tree_generation = topics_.generation();
    }
    if (!passes) {
        topics_.add(message.topic, arrival, std::nullopt, tree_generation);
        return {};
    }
    Outcome outcome;
    try {
        // The members taken down while reading settle it; without them, reading up to the date
        // usually does. Otherwise the document says what is wrong.
        const TopLevelMembers* members = message.members();
        if (members != nullptr ? !members->has_string("date")
                               : message.has_document() || !leading_row_date(message.payload))
            row_date(message.document());
    } catch (const Error& e) {
        outcome.malformed = e.what();
    }
    std::optional<std::size_t> kept;
    {
        std::lock_guard lock(lock_);
        if (paused_) return {};
        const std::string properties = message.properties
                                           ? compact_json(properties_value(*message.properties))
                                           : std::string();
        outcome.kept = store_.append(message.topic, message.payload, outcome.malformed.has_value(),
                                     message.delivery, properties, arrival);
        if (outcome.kept) kept = store_.size() - 1;
        if (!outcome.kept && !full_reported_) {
            full_reported_ = true;
            outcome.store_full = store_.full_reason();
        }
        tree_generation = topics_.generation();
    }
    topics_.add(message.topic, arrival, kept, tree_generation);
    return outcome;
}

void MessageIntake::count_topic(std::string_view topic,
                                std::optional<std::chrono::system_clock::time_point> arrival) {
    std::uint64_t tree_generation = 0;
    {
        std::lock_guard lock(lock_);
        if (paused_) return;
        tree_generation = topics_.generation();
    }
    topics_.add(topic, arrival ? *arrival : std::chrono::system_clock::now(), std::nullopt,
                tree_generation);
}

void MessageIntake::clear(std::optional<std::chrono::system_clock::time_point> beginning) {
    // Store, tree and flag change in one locked section, so accept() cannot append between them.
    std::lock_guard lock(lock_);
    store_.clear(beginning);
    topics_.clear();
    full_reported_ = false;
}

void MessageIntake::set_paused(bool paused) {
    std::lock_guard lock(lock_);
    paused_ = paused;
}

void MessageIntake::set_filter(std::string filter) {
    std::lock_guard lock(lock_);
    filter_ = std::move(filter);
}

std::string MessageIntake::filter() const {
    std::lock_guard lock(lock_);
    return filter_;
}

}  // namespace pelworth
