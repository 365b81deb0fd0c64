// The clipboard bridge: this process's text as the CLIPBOARD selection
// (TARGETS and UTF8_STRING), and another client's text read as UTF8_STRING.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "win/text.h"
#include "x11.h"

namespace vlx::ui::x11 {

namespace {
constexpr size_t kMaxText = 16u << 20;  // selections of this size or more are refused
}  // namespace

void X11::OfferClipboardText(const std::u16string& text) {
  if (Lost()) return;
  std::string utf8 = vlx::text::ToUtf8(vlx::text::FromUtf16(text));
  if (utf8.size() >= kMaxText) {
    std::fprintf(stderr, "%s: clipboard text of %zu bytes is not offered to other programs (16 MiB or more)\n",
                 program_invocation_short_name,
                 utf8.size());
    return;
  }
  clipboard_ = std::move(utf8);
  ownsClipboard_ = true;
  xcb_set_selection_owner(c_, util_, atoms_[CLIPBOARD], lastTime_);
  // Asked back, so the server holds it before SetClipboardData returns (and
  // a later owner, by time, keeps it).
  xcb_get_selection_owner_reply_t* r =
      xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atoms_[CLIPBOARD]), nullptr);
  ownsClipboard_ = r && r->owner == util_;
  std::free(r);
}

void X11::HandleSelectionRequest(const xcb_selection_request_event_t* e) {
  xcb_selection_notify_event_t answer{};
  answer.response_type = XCB_SELECTION_NOTIFY;
  answer.time = e->time;
  answer.requestor = e->requestor;
  answer.selection = e->selection;
  answer.target = e->target;
  answer.property = XCB_NONE;  // refused unless answered below
  const xcb_atom_t property = e->property != XCB_NONE ? e->property : e->target;
  if (e->selection == atoms_[CLIPBOARD] && ownsClipboard_) {
    if (e->target == atoms_[TARGETS]) {
      const xcb_atom_t targets[] = {atoms_[TARGETS], atoms_[UTF8_STRING]};
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e->requestor, property, XCB_ATOM_ATOM, 32, 2, targets);
      answer.property = property;
    } else if (e->target == atoms_[UTF8_STRING] &&
               clipboard_.size() + 64 <= static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e->requestor, property, atoms_[UTF8_STRING], 8,
                          static_cast<uint32_t>(clipboard_.size()), clipboard_.data());
      answer.property = property;
    }
  }
  xcb_send_event(c_, 0, e->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
  xcb_flush(c_);
}

void X11::HandleSelectionClear(const xcb_selection_clear_event_t* e) {
  // Another client took the clipboard: ours is no longer offered.
  if (e->selection != atoms_[CLIPBOARD]) return;
  ownsClipboard_ = false;
  clipboard_.clear();
}

bool X11::AskSharedClipboardText() {
  if (Lost() || ownsClipboard_) return false;
  xcb_delete_property(c_, util_, atoms_[VLX_CLIPBOARD]);
  xcb_convert_selection(c_, util_, atoms_[CLIPBOARD], atoms_[UTF8_STRING], atoms_[VLX_CLIPBOARD], lastTime_);
  xcb_flush(c_);
  askedClipboard_ = true;
  clipboardAnswer_.reset();
  return true;
}

std::optional<std::u16string> X11::SharedClipboardAnswer() {
  // A lost server answers no more: nothing is there.
  if (askedClipboard_ && Lost()) {
    askedClipboard_ = false;
    return std::u16string();
  }
  return std::exchange(clipboardAnswer_, std::nullopt);
}

void X11::DropSharedClipboardAsk() {
  askedClipboard_ = false;
  clipboardAnswer_.reset();
}

void X11::HandleSelectionNotify(const xcb_selection_notify_event_t* e) {
  if (e->requestor != util_ || e->selection != atoms_[CLIPBOARD]) return;
  if (!askedClipboard_) {
    // An answer that came after its asker gave up.
    if (e->property != XCB_NONE) xcb_delete_property(c_, util_, e->property);
    return;
  }
  askedClipboard_ = false;
  clipboardAnswer_ = e->property == XCB_NONE ? std::u16string() : ReadSelection(e->property);
}

std::u16string X11::ReadSelection(xcb_atom_t got) {
  // Its size first: text of the cap or more, or an incremental transfer, is
  // refused before any of it crosses (it could not be pasted anyway).
  xcb_get_property_reply_t* size =
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, util_, got, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
  if (!size) return std::u16string();
  const bool tooLarge = size->type == atoms_[INCR] || size->bytes_after >= kMaxText;
  std::free(size);
  if (tooLarge) {
    std::fprintf(stderr, "%s: clipboard text from another program is 16 MiB or more; not pasted\n",
                 program_invocation_short_name);
    xcb_delete_property(c_, util_, got);
    xcb_flush(c_);
    return std::u16string();
  }
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 1, util_, got, XCB_GET_PROPERTY_TYPE_ANY, 0, static_cast<uint32_t>(kMaxText / 4)),
      nullptr);
  if (!r) return std::u16string();
  std::u16string text;
  if (r->bytes_after > 0) {
    xcb_delete_property(c_, util_, got);  // grew since its size was asked
  } else if (r->format == 8 && r->type == atoms_[UTF8_STRING]) {
    const std::string utf8(static_cast<const char*>(xcb_get_property_value(r)),
                           static_cast<size_t>(xcb_get_property_value_length(r)));
    text = vlx::text::ToUtf16(vlx::text::FromUtf8(utf8));
  } else if (r->format == 8 && r->type == XCB_ATOM_STRING) {
    const auto* latin1 = static_cast<const unsigned char*>(xcb_get_property_value(r));
    text.assign(latin1, latin1 + xcb_get_property_value_length(r));
  }
  std::free(r);
  xcb_flush(c_);
  return text;
}

}  // namespace vlx::ui::x11
