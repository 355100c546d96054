// Line numbers of places in an input's bytes, counted when first asked for:
// the window's tooltip of a row tells the line its entry starts on, which
// the reading does not keep (it would cost memory for every entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Merge {

// Counts the line ends (LF, CR LF, a CR alone) that begin in [from, to) of
// `data` (of `size` bytes; a CR at to - 1 looks at the byte after it).
std::uint64_t CountLineEnds(const char* data, std::uint64_t size, std::uint64_t from, std::uint64_t to);

// The line numbers of one input's bytes. The count of line ends is kept at
// every Stretch bytes as far as a question has needed, so a question costs
// at most one stretch of counting after the first that reaches as far.
// Any thread may ask.
class LineNumbers {
public:
    static constexpr std::uint64_t Stretch = 1 << 20;

    LineNumbers(const char* data, std::uint64_t size) : data_(data), size_(size) {}
    // The number, from 1, of the line that holds byte `at` (at the LF of a
    // CR LF: the line after it, where no line starts).
    std::uint64_t LineAt(std::uint64_t at) const;

private:
    const char* data_;
    std::uint64_t size_;
    mutable std::mutex mutex_;
    mutable std::vector<std::uint64_t> before_{0};  // line ends before k * Stretch
};

// One LineNumbers per input of a merge, made when first needed.
class InputLines {
public:
    explicit InputLines(std::size_t inputs = 0) : lines_(inputs) {}
    std::uint64_t LineAt(std::size_t input, const char* data, std::uint64_t size, std::uint64_t at) const;
    // The line of `file` (an input as read: its input, data and size) that
    // holds `at`.
    template <class File>
    std::uint64_t LineIn(const File& file, const char* at) const {
        return LineAt(file.input, file.data, file.size, static_cast<std::uint64_t>(at - file.data));
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<LineNumbers>> lines_;
};

}  // namespace Merge
