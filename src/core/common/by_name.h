#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

namespace pelworth {

// Lists of things the user names (profiles, environments, variables), where a name is unique.
template <typename T>
const T* find_named(const std::vector<T>& list, std::string_view name) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const T& item) { return item.name == name; });
    return found == list.end() ? nullptr : &*found;
}

// Replaces the item of the same name where it stands, or adds it at the end.
template <typename T>
void keep_named(std::vector<T>& list, const T& item) {
    const auto same = std::find_if(list.begin(), list.end(),
                                   [&](const T& kept) { return kept.name == item.name; });
    if (same != list.end())
        *same = item;
    else
        list.push_back(item);
}

}  // namespace pelworth
