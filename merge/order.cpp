/*
 * Puts text keys through the Orderer: each entry's key is its string_view, compared by unsigned
 * bytes, and the result is the entry number of each row in turn. The index width follows the
 * count, 32 bits below 2^32 - 1 entries and 64 bits above, so the index always holds n + 1;
 * ExchangeOrderWide always takes 64 bits.
 */
#include "order.h"

#include <limits>

namespace Merge {

namespace {

template <class Index>
std::vector<std::size_t> OrderOfTexts(const std::vector<std::string_view>& keys,
                                      const std::vector<std::size_t>& segments) {
    auto keyOf = [&keys](Index id) { return keys[id]; };
    KeysOf<decltype(keyOf)> compare{keyOf};
    std::vector<Index> starts(segments.begin(), segments.end());
    PodArray<Ordering::Slot<Index>> rows;
    // The tick always returns true, so this work is never stopped and the call's result is not
    // looked at.
    ExchangeOrder<Index>(compare, static_cast<Index>(keys.size()), starts, rows, [](std::uint64_t) { return true; });
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = static_cast<std::size_t>(rows[i].id);
    return order;
}

}  // namespace

std::vector<std::size_t> ExchangeOrder(const std::vector<std::string_view>& keys,
                                       const std::vector<std::size_t>& segments) {
    if (keys.size() < std::numeric_limits<std::uint32_t>::max()) return OrderOfTexts<std::uint32_t>(keys, segments);
    return OrderOfTexts<std::uint64_t>(keys, segments);
}

std::vector<std::size_t> ExchangeOrderWide(const std::vector<std::string_view>& keys,
                                           const std::vector<std::size_t>& segments) {
    return OrderOfTexts<std::uint64_t>(keys, segments);
}

}  // namespace Merge
