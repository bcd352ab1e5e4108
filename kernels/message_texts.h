#pragma once
// Catalogue texts into fixed-width fields for printing.
//
// zmsgsav copies one catalogue text into a caller's buffer or into storage
// of the session's message pool (a host string pool, created on first need)
// and manages that pool; zmsgtxa splits one '/'-separated catalogue text
// into a given number of blank-padded slots. Widths follow CopyPadded: w > 0
// a blank-padded field of w bytes, ~w (that is -w-1) at most w bytes and a
// NUL. A missing catalogue text never fails: "????" or "/?/?/?/?/" stands in.
namespace kestrel {

// zmsgsav's pool groups; any other group is a catalogue group.
inline constexpr int kMessagePoolCreate = -1;
inline constexpr int kMessagePoolReset = 0;
inline constexpr int kMessagePoolDestroy = -2;

// zmsgsav(-1, int size): creates the pool (size -1 lets the host choose) and
//   returns it; "????" with the step status latched when it cannot.
// zmsgsav(0): empties the pool when there is one; null.
// zmsgsav(-2): destroys the pool and clears the slot; null.
// zmsgsav(group, int message, char* buffer or null, int width): the text as
//   a field in the buffer, or in pool storage without a buffer; "????" when
//   the storage cannot be had. Width 0 asks for the whole text with a NUL.
void* zmsgsav(int group, ...);

// The typed forms of zmsgsav.
void* CreateMessagePool(int size);
void ResetMessagePool();
void DestroyMessagePool();
char* FetchMessageText(int group, int message, char* buffer, int width);

// Splits catalogue text (group, message) into count slots of width bytes at
// out, or in pool storage when out is null (null when none can be had).
// Over-long substrings are reported and cut; a number of substrings other
// than count is reported, and slots without a substring keep their bytes.
char* zmsgtxa(int group, int message, char* out, int width, int count);

}  // namespace kestrel
