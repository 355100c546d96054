// What the list offers besides its rows: where each row came from (a colour
// per dropped file, a tooltip with the file and line, an overview strip of
// where each file's rows lie) and a find bar. The adapters draw what these
// functions give and hand the user's clicks and keys to them; the logic
// stays here, against platform/ui.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Window {

// The files of the merge the list shows, in drop order: a row's FileOf is a
// place in it.
extern std::vector<std::string> ListedFiles;

// The colour of a file's rows, 0xRRGGBB (ten colours, then again).
std::uint32_t FileColour(std::int64_t file);
// The colours' legend: "Where each row came from:" and a line per file,
// "blue: PATH" (the host's form of the path, a home folder shown as "~").
std::string FileLegend();
// The tooltip of a row: "PATH, line 1,234" and, after an empty line, the
// row's text (at most a few thousand characters of it). Empty past the end.
std::string RowToolTip(std::int64_t row);

// The overview strip of `pixels` pixels from the top of the list to its
// bottom: for each, the files whose rows lie there (bit f % 64 for file f),
// from a few rows sampled in its stretch. Empty when the rows' files are
// not known.
std::vector<std::uint64_t> Overview(int pixels);
// Whether the rows tell their files (the strip is worth drawing), and one
// pixel of the strip: a drawing that must not hold the window long draws a
// few at a time (reading a row's file may first put a group of rows in
// order).
bool OverviewKnown();
std::uint64_t OverviewPixel(int pixel, int pixels);
// A click on the strip's pixel: selects the first row of its stretch and
// scrolls there.
void OverviewClick(int pixel, int pixels);

// Finding. A text holding a capital letter (A to Z) is matched as it is
// written; any other matches ASCII letters in either case.
bool MatchesCase(std::string_view text);
// Where the text first occurs in the row from `from` on; npos: nowhere.
std::size_t FindIn(std::string_view row, std::string_view text, bool matchCase, std::size_t from = 0);

// Ctrl+F: shows the find bar (its field focused, its text selected).
bool ShowFindBar();
// The field's text changed: the rows highlight it, the note is cleared.
void FindTextChanged();
// Enter or F3 (forward), Shift+F3 (back): selects the next row holding the
// field's text after the selection (before it going back), wrapping round
// at the end. On a long list it runs in steps, the note showing how far it
// got, with the message loop turning about every 20 ms; Esc, a close or a
// new search stops it. False when it cannot run now (no text, a merge or
// another search running).
bool FindNext(bool forward);
// Esc: stops a search under way, hides the bar, takes the highlight away.
void CloseFindBar();
// True while FindNext is under way.
bool Finding();

// Puts the module variables back to their start values. For tests.
void ResetViewState();

}  // namespace Window
