/*
 * Checks topic_matches() against a table of filters and topics, covering the wildcards, empty
 * levels and a leading space in the filter.
 */
#include <gtest/gtest.h>

#include "core/monitor/topic_filter.h"

using namespace pelworth;

namespace {

TEST(TopicFilter, DecidesByTopicLevels) {
    struct Case {
        std::string filter;
        std::string topic;
        bool passes;
    };
    // "a/+" fails on "a/b/c" because + takes the single level b and c is left over, while "+/+"
    // passes "/a", whose first level is empty. "#" passes "$SYS/x" too, which an MQTT broker would
    // hold back from such a subscription.
    const Case cases[] = {
        {"a/+", "a/b", true},    {"a/+", "a/b/c", false}, {"a/+", "a", false},
        {"a/#", "a", true},      {"a/#", "a/b", true},    {"a/#", "a/b/c", true},
        {"a/#", "b", false},     {"a/b", "a/b", true},    {"a/b", "a/c", false},
        {"a/b", "a/b/c", false}, {"#", "x/y", true},      {"", "x/y", true},
        {"+/+", "/a", true},     {"a/", "a", false},      {"a/", "a/", true},
        {"+", "", true},         {"a//b", "a//b", true},  {" a", "a", false},
        {"+/#", "a", true},      {"a/+/c", "a//c", true}, {"#", "$SYS/x", true},
        {"a#", "a#", true},      {"a/b/#", "a/b", true},  {"a/+/+", "a/b", false},
        {"a/b", "a", false},     {"+/+", "a/", true},     {"a/b/", "a/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(topic_matches(c.filter, c.topic), c.passes)
            << "'" << c.filter << "' on '" << c.topic << "'";
}

}  // namespace
