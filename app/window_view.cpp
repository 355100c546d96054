/*
 * Serves the list's extras from the platform layer's current row source: per-file colours, a
 * legend and row tooltips built from ListedFiles, an overview strip of file bit masks sampled per
 * pixel, and a find bar. FindNext scans rows from the selection and wraps round, turning the
 * message loop now and then. The file-scope flags finding, findStopped and findSearch let
 * CloseFindBar, or a newer FindNext started during one of those turns, stop the older scan.
 * ResetViewState puts all of this shared state back to its start.
 */
#include "window_view.h"

#include <algorithm>
#include <array>

#include "platform/platform.h"
#include "platform/ui.h"
#include "window.h"
#include "window_merge.h"

namespace Window {

std::vector<std::string> ListedFiles;

namespace {

struct Colour {
    std::uint32_t rgb;
    const char* name;
};
// Ten colours told apart at a glance, also by most who see colours weakly.
constexpr std::array<Colour, 10> Palette{{{0x1F77B4, "blue"},
                                          {0xFF7F0E, "orange"},
                                          {0x2CA02C, "green"},
                                          {0xD62728, "red"},
                                          {0x9467BD, "purple"},
                                          {0x8C564B, "brown"},
                                          {0xE377C2, "pink"},
                                          {0x7F7F7F, "grey"},
                                          {0xBCBD22, "olive"},
                                          {0x17BECF, "cyan"}}};

// Negative files take the first colour; others cycle by modulo, so file 12 gets index 2, green, as
// file 2 does.
const Colour& ColourOf(std::int64_t file) {
    return Palette[static_cast<std::size_t>(file < 0 ? 0 : file) % Palette.size()];
}

constexpr std::size_t TipLength = 4000;  // of a row's text in its tooltip
// Rows read for each pixel of the strip: a row's file may need its group of
// equal keys put in order first, so they are few.
constexpr int SamplesPerPixel = 4;
constexpr std::int64_t RowsBetweenYields = 100000;  // at most, whatever the clock says
constexpr std::int64_t RowsBetweenClocks = 256;     // the clock is read once in so many rows
constexpr float YieldEvery = 0.02f;                 // seconds of searching between turns of the message loop

// Set only inside FindNext; findStopped asks the running search to return at its next yield.
bool finding = false;
bool findStopped = false;
std::uint64_t findSearch = 0;  // counts searches, so that one started at a yield stops the one before

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Readings are seconds since midnight, so a negative difference means midnight passed between
// them, and a day is added back.
float SecondsSince(float start) {
    float elapsed = Platform::SecondsSinceMidnight() - start;
    return elapsed < 0 ? elapsed + 86400.0f : elapsed;
}

// An empty total reads as 100%; done is multiplied before dividing, so 1 of 3 gives 33%.
std::string Percent(std::int64_t done, std::int64_t all) {
    return std::to_string(all > 0 ? done * 100 / all : 100) + "%";
}

}  // namespace

std::uint32_t FileColour(std::int64_t file) { return ColourOf(file).rgb; }

std::string FileLegend() {
    if (ListedFiles.empty()) return {};
    std::string text = "Where each row came from:";
    for (std::size_t f = 0; f < ListedFiles.size(); ++f)
        text += std::string("\r\n") + ColourOf(static_cast<std::int64_t>(f)).name + ": " + ShownPath(ListedFiles[f]);
    return text;
}

// Rows out of range give an empty tip; with no source, or a file index outside ListedFiles, only
// the clipped text is returned, without the path and line header.
std::string RowToolTip(std::int64_t row) {
    if (row < 0 || row >= Platform::ListCount()) return {};
    std::string text = Platform::ListRow(row);
    if (text.size() > TipLength) text.resize(TipLength);
    const std::shared_ptr<const Platform::RowSource> source = Platform::ListSource();
    const std::int64_t file = source ? source->FileOf(row) : -1;
    if (file < 0 || static_cast<std::size_t>(file) >= ListedFiles.size()) return text;
    return ShownPath(ListedFiles[static_cast<std::size_t>(file)]) + ", line " +
           Thousands(static_cast<std::uint64_t>(source->LineOf(row))) + "\r\n\r\n" + text;
}

bool OverviewKnown() {
    const std::shared_ptr<const Platform::RowSource> source = Platform::ListSource();
    // Only row 0 is checked: a negative FileOf there is taken to mean the source does not know
    // files.
    return source && source->Count() > 0 && source->FileOf(0) >= 0;
}

std::uint64_t OverviewPixel(int pixel, int pixels) {
    const std::shared_ptr<const Platform::RowSource> source = Platform::ListSource();
    const std::int64_t rows = source ? source->Count() : 0;
    if (pixel < 0 || pixel >= pixels || rows == 0) return 0;
    // Each pixel covers rows [first, after), at least one row; with 1000 rows over 300 pixels,
    // pixel 0 covers rows 0 to 2, and step is 1 because 3 / 4 rounds to 0, so all three are read.
    const std::int64_t first = rows * pixel / pixels;
    const std::int64_t after = std::max(first + 1, rows * (pixel + 1) / pixels);
    const std::int64_t step = std::max<std::int64_t>(1, (after - first) / SamplesPerPixel);
    std::uint64_t files = 0;
    for (std::int64_t row = first; row < after; row += step) {
        const std::int64_t file = source->FileOf(row);
        // Files 64 apart share a bit.
        if (file >= 0) files |= std::uint64_t{1} << (file % 64);
    }
    return files;
}

std::vector<std::uint64_t> Overview(int pixels) {
    if (pixels <= 0 || !OverviewKnown()) return {};
    std::vector<std::uint64_t> strip(static_cast<std::size_t>(pixels), 0);
    for (int p = 0; p < pixels; ++p) strip[static_cast<std::size_t>(p)] = OverviewPixel(p, pixels);
    return strip;
}

void OverviewClick(int pixel, int pixels) {
    const std::int64_t rows = Platform::ListCount();
    // Clicks are ignored while a find runs, so they cannot move the selection under the search.
    if (pixels <= 0 || rows == 0 || Finding()) return;
    pixel = std::clamp(pixel, 0, pixels - 1);
    Platform::ListSelect(rows * pixel / pixels);
}

bool MatchesCase(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::size_t FindIn(std::string_view row, std::string_view text, bool matchCase, std::size_t from) {
    if (from > row.size()) return std::string_view::npos;
    if (matchCase) return row.find(text, from);
    // An empty text matches at from itself, as string_view::find does on the case-sensitive path.
    if (text.empty()) return from;
    const auto found = std::search(row.begin() + static_cast<std::ptrdiff_t>(from), row.end(), text.begin(), text.end(),
                                   [](char a, char b) { return Lower(a) == Lower(b); });
    return found == row.end() ? std::string_view::npos : static_cast<std::size_t>(found - row.begin());
}

bool ShowFindBar() {
    Platform::SetFindBarVisible(true);
    FindTextChanged();
    return true;
}

void FindTextChanged() {
    const std::string text = Platform::FindBarText();
    Platform::SetListHighlight(text, MatchesCase(text));
    Platform::SetFindBarNote("");
}

bool FindNext(bool forward) {
    const std::string text = Platform::FindBarText();
    if (text.empty() || MergeRunning()) return false;
    // The search counter checked after each yield also ends the older search.
    if (finding) findStopped = true;  // the search under way gives way at its next yield
    const std::uint64_t search = ++findSearch;
    finding = true;
    findStopped = false;
    // The destructor clears finding on every return, but only if no newer search began meanwhile,
    // since that one now owns the flag.
    struct Done {
        std::uint64_t search;
        ~Done() {
            if (findSearch == search) finding = false;
        }
    } done{search};

    const bool matchCase = MatchesCase(text);
    Platform::SetListHighlight(text, matchCase);
    const std::int64_t rows = Platform::ListCount();
    const std::vector<std::int64_t> selected = Platform::ListSelection();
    // With no selection, start lies just outside the list (-1 forward, rows backward) so the first
    // step lands on row 0 or the last row.
    const std::int64_t start =
        selected.empty() ? (forward ? -1 : rows) : (forward ? selected.back() : selected.front());
    float turned = Platform::SecondsSinceMidnight();
    std::int64_t sinceYield = 0;
    for (std::int64_t step = 1; step <= rows; ++step) {
        // The double modulo keeps negative sums in range: with 10 rows, start 7 and forward step
        // 5, row is 2, which is at or before start and so counts as wrapped.
        const std::int64_t row = ((start + (forward ? step : -step)) % rows + rows) % rows;
        if (FindIn(Platform::ListRow(row), text, matchCase) != std::string_view::npos) {
            Platform::ListSelect(row);
            const bool wrapped = forward ? row <= start : row >= start;
            Platform::SetFindBarNote(wrapped && !selected.empty() ? "Went on from the other end" : "");
            return true;
        }
        ++sinceYield;
        // A yield comes after 100000 rows at most; otherwise the clock is read only every 256
        // rows, and a yield taken once 0.02 s have passed.
        if (sinceYield >= RowsBetweenYields ||
            (sinceYield % RowsBetweenClocks == 0 && SecondsSince(turned) >= YieldEvery)) {
            Platform::SetFindBarNote("Searching... " + Percent(step, rows));
            Platform::DoEvents();
            // During DoEvents the program may have ended, Esc been pressed or a newer FindNext
            // begun; returning leaves the note and selection as they are.
            if (Platform::ProgramEnded() || findStopped || findSearch != search) return true;
            sinceYield = 0;
            turned = Platform::SecondsSinceMidnight();
        }
    }
    Platform::SetFindBarNote("Not found");
    return true;
}

void CloseFindBar() {
    // Only flags the running search; it stops when it next comes back from DoEvents.
    if (finding) findStopped = true;
    Platform::SetFindBarVisible(false);
    Platform::SetListHighlight("", false);
    Platform::SetFindBarNote("");
}

bool Finding() { return finding; }

void ResetViewState() {
    ListedFiles.clear();
    finding = findStopped = false;
    findSearch = 0;
}

}  // namespace Window
