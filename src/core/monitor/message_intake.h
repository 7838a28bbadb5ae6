#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/message/mqtt_message.h"
#include "core/monitor/topic_tree.h"
#include "core/store/message_store.h"

namespace pelworth {

// Decides which messages the list shows and keeps them in the store: the dispatch thread hands
// each message in, the GUI thread reads what it shows. The filter and the pause are under the
// intake lock.
class MessageIntake {
  public:
    // What became of one message.
    struct Outcome {
        bool kept = false;                      // false when the filter, a pause or a full store
                                                // dropped it
        std::optional<std::string> malformed;   // why its row is "Malformed Message"
        std::optional<std::string> store_full;  // set once, on the first message the store
                                                // could not take: why
    };

    explicit MessageIntake(std::string filter, const std::filesystem::path& store_directory =
                                                   MessageStore::default_directory());

    // On the dispatch thread. A message that passes the filter is kept; the list shows it at its
    // next refresh. Every message counts in the topic tree, filtered or not, so that the tree
    // offers the topics the filter keeps out.
    Outcome accept(const MqttMessage& message);
    // A message that is not listed (its payload is not UTF-8 or not JSON) counts in the topic
    // tree all the same.
    void count_topic(std::string_view topic,
                     std::optional<std::chrono::system_clock::time_point> arrival);
    // The kept messages, oldest first, for the list, the status area and plots to read.
    const MessageStore& store() const { return store_; }
    const TopicTree& topics() const { return topics_; }
    // Forgets every kept message and topic; see MessageStore::clear for `beginning`.
    void clear(std::optional<std::chrono::system_clock::time_point> beginning = std::nullopt);
    // While paused, every message is dropped.
    void set_paused(bool paused);

    void set_filter(std::string filter);
    std::string filter() const;

  private:
    mutable std::mutex lock_;
    std::string filter_;
    bool paused_ = false;
    bool full_reported_ = false;
    MessageStore store_;
    TopicTree topics_;
};

}  // namespace pelworth
