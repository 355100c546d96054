#include "lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace Merge {

std::uint64_t CountLineEnds(const char* data, std::uint64_t size, std::uint64_t from, std::uint64_t to) {
    // Eight bytes at a time: a byte equal to c gives its top bit in Equal.
    auto load = [](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        return word;
    };
    constexpr std::uint64_t Ones = 0x0101010101010101ULL, Tops = 0x8080808080808080ULL;
    auto equal = [](std::uint64_t word, std::uint64_t pattern) {
        const std::uint64_t x = word ^ pattern;
        return ~(((x & ~Tops) + ~Tops) | x) & Tops;  // exact per byte, no carries between them
    };
    // CRs, plus LFs, less the LFs that end a CR LF: pairs whose CR is
    // here, give or take the pairs that straddle either edge.
    std::uint64_t lf = 0, cr = 0, pairs = 0;
    std::uint64_t at = from;
    for (; at + 8 <= to && at + 9 <= size; at += 8) {
        const std::uint64_t here = load(data + at), next = load(data + at + 1);
        const std::uint64_t r = equal(here, Ones * '\r');
        cr += static_cast<std::uint64_t>(std::popcount(r));
        lf += static_cast<std::uint64_t>(std::popcount(equal(here, Ones * '\n')));
        pairs += static_cast<std::uint64_t>(std::popcount(r & equal(next, Ones * '\n')));
    }
    for (; at < to; ++at) {
        if (data[at] == '\n') ++lf;
        if (data[at] == '\r') {
            ++cr;
            if (at + 1 < size && data[at + 1] == '\n') ++pairs;
        }
    }
    if (from >= to) return 0;
    const bool pairAtEnd = to < size && data[to - 1] == '\r' && data[to] == '\n';
    const bool pairAtStart = from > 0 && data[from - 1] == '\r' && data[from] == '\n';
    return cr + lf - pairs + (pairAtEnd ? 1 : 0) - (pairAtStart ? 1 : 0);
}

std::uint64_t LineNumbers::LineAt(std::uint64_t at) const {
    at = std::min(at, size_);
    const std::uint64_t stretch = at / Stretch;
    std::lock_guard<std::mutex> lock(mutex_);
    while (before_.size() <= stretch) {
        const std::uint64_t from = (before_.size() - 1) * Stretch;
        before_.push_back(before_.back() + CountLineEnds(data_, size_, from, std::min(from + Stretch, size_)));
    }
    return before_[stretch] + CountLineEnds(data_, size_, stretch * Stretch, at) + 1;
}

std::uint64_t InputLines::LineAt(std::size_t input, const char* data, std::uint64_t size, std::uint64_t at) const {
    const LineNumbers* numbers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (input >= lines_.size()) lines_.resize(input + 1);
        if (!lines_[input]) lines_[input] = std::make_unique<LineNumbers>(data, size);
        numbers = lines_[input].get();
    }
    return numbers->LineAt(at);
}

}  // namespace Merge
