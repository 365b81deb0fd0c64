// The clipboard: this process's own store of HGLOBAL blocks by format, with
// CF_TEXT and CF_UNICODETEXT made from each other on demand.
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "../backend/backend.h"
#include "user_internal.h"
#include "win/memory.h"
#include "win/text.h"

namespace {

struct Clipboard {
  bool open = false;
  HWND owner = nullptr;
  std::map<UINT, HGLOBAL> data;
  std::map<UINT, bool> made;  // made from the other text format
};

Clipboard& C() {
  static auto* c = new Clipboard;
  return *c;
}

void Clear() {
  for (auto& [f, h] : C().data) GlobalFree(h);
  C().data.clear();
  C().made.clear();
}

// The block's bytes, up to the first terminator of the unit size or the
// block's end.
template <class Unit>
std::basic_string<Unit> ReadText(HGLOBAL h) {
  const SIZE_T size = GlobalSize(h);
  const auto* p = static_cast<const Unit*>(GlobalLock(h));
  if (!p) return {};
  size_t n = 0;
  while (n < size / sizeof(Unit) && p[n]) ++n;
  std::basic_string<Unit> s(p, n);
  GlobalUnlock(h);
  return s;
}

template <class Unit>
HGLOBAL WriteText(const std::basic_string<Unit>& s) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (s.size() + 1) * sizeof(Unit));
  if (!h) return nullptr;
  auto* p = static_cast<Unit*>(GlobalLock(h));
  std::memcpy(p, s.data(), s.size() * sizeof(Unit));
  p[s.size()] = 0;
  GlobalUnlock(h);
  return h;
}

// How long a paste waits for the program holding the shared clipboard, as
// common toolkits do: on a busy machine its answer can take seconds.
constexpr auto kSharedWait = std::chrono::seconds(5);

// Another program's text on the shared clipboard (nullopt: there is none, or
// this process holds it); the UI thread keeps answering while it waits.
std::optional<std::u16string> SharedText(vlx::ui::Backend* b) {
  if (!b->AskSharedClipboardText()) return std::nullopt;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kSharedWait;
  for (;;) {
    b->Dispatch();  // what reading a reply brought along
    if (std::optional<std::u16string> answer = b->SharedClipboardAnswer()) return answer;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    vlx::user::WaitAnswering(static_cast<int>(left));
  }
  b->DropSharedClipboardAsk();
  std::fprintf(stderr, "%s: the program holding the clipboard did not answer within %lld s; nothing pasted\n",
               program_invocation_short_name, static_cast<long long>(kSharedWait.count()));
  SetLastError(ERROR_TIMEOUT);
  return std::u16string();
}

// With a shared clipboard on the screen, text another program put there
// replaces this process's text.
void TakeSharedText() {
  vlx::ui::Backend* b = vlx::ui::ChosenBackend();
  if (!b) return;
  std::optional<std::u16string> shared = SharedText(b);
  if (!shared) return;
  for (UINT f : {CF_TEXT, CF_UNICODETEXT}) {
    if (auto it = C().data.find(f); it != C().data.end()) {
      GlobalFree(it->second);
      C().data.erase(it);
    }
    C().made[f] = false;
  }
  if (!shared->empty()) C().data[CF_UNICODETEXT] = WriteText(*shared);
}

// Puts this process's text on the shared clipboard.
void OfferText(UINT format) {
  vlx::ui::Backend* b = vlx::ui::ChosenBackend();
  if (!b) return;
  auto& d = C().data;
  if (format == CF_UNICODETEXT) b->OfferClipboardText(ReadText<char16_t>(d[format]));
  else b->OfferClipboardText(vlx::text::ToUtf16(vlx::text::FromUtf8(ReadText<char>(d[format]))));
}

bool CheckOpen() {
  if (C().open) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  if (C().open) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (owner && !IsWindow(owner)) return FALSE;
  C().open = true;
  C().owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  if (!CheckOpen()) return FALSE;
  C().open = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  if (!CheckOpen()) return FALSE;
  Clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  if (!CheckOpen()) return nullptr;
  if (!mem || GlobalSize(mem) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& d = C().data;
  if (auto it = d.find(format); it != d.end() && it->second != mem) GlobalFree(it->second);
  d[format] = mem;
  C().made[format] = false;
  // A form made from the old text is stale now.
  const UINT other = format == CF_TEXT ? CF_UNICODETEXT : format == CF_UNICODETEXT ? CF_TEXT : 0;
  if (other && C().made[other]) {
    GlobalFree(d[other]);
    d.erase(other);
    C().made[other] = false;
  }
  if (format == CF_TEXT || format == CF_UNICODETEXT) OfferText(format);
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  if (!CheckOpen()) return nullptr;
  if (format == CF_TEXT || format == CF_UNICODETEXT) TakeSharedText();
  auto& d = C().data;
  if (auto it = d.find(format); it != d.end()) return it->second;
  HGLOBAL made = nullptr;
  if (format == CF_TEXT && d.count(CF_UNICODETEXT)) {
    made = WriteText(vlx::text::ToUtf8(vlx::text::FromUtf16(ReadText<char16_t>(d[CF_UNICODETEXT]))));
  } else if (format == CF_UNICODETEXT && d.count(CF_TEXT)) {
    made = WriteText(vlx::text::ToUtf16(vlx::text::FromUtf8(ReadText<char>(d[CF_TEXT]))));
  }
  if (!made) return nullptr;
  d[format] = made;
  C().made[format] = true;
  return made;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  if (format == CF_TEXT || format == CF_UNICODETEXT) TakeSharedText();
  auto& d = C().data;
  if (d.count(format)) return TRUE;
  if (format == CF_TEXT) return d.count(CF_UNICODETEXT) != 0;
  if (format == CF_UNICODETEXT) return d.count(CF_TEXT) != 0;
  return FALSE;
}
