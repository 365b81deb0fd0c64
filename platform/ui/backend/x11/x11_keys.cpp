// Keys: the server's keymap through xkbcommon, key symbols to VK codes.
// xkb.h names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include "x11.h"

namespace vlx::ui::x11 {

// Letters, digits, function keys and keypad digits are mapped by their offset within their run.
// Any other symbol is looked up in the table, and a symbol with no entry gives 0.
int VkFromKeysym(xkb_keysym_t sym) {
  // Lower-case letters give the upper-case code: XKB_KEY_c gives 'A' + 2, that is 'C'.
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z) return static_cast<int>('A' + (sym - XKB_KEY_a));
  // Upper-case letter and digit symbols already equal their ASCII codes, which are their VK codes.
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z) return static_cast<int>(sym);
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9) return static_cast<int>(sym);
  // F5 gives VK_F1 + 4.
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return static_cast<int>(VK_F1 + (sym - XKB_KEY_F1));
  // KP_3 gives 0x60 + 3 = 0x63.
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) return static_cast<int>(0x60 + (sym - XKB_KEY_KP_0));
  struct Pair {
    xkb_keysym_t sym;
    int vk;
  };
  static constexpr Pair kTable[] = {
      {XKB_KEY_BackSpace, VK_BACK},      {XKB_KEY_Tab, VK_TAB},
      {XKB_KEY_ISO_Left_Tab, VK_TAB},    {XKB_KEY_Return, VK_RETURN},
      {XKB_KEY_KP_Enter, VK_RETURN},     {XKB_KEY_Escape, VK_ESCAPE},
      {XKB_KEY_space, VK_SPACE},         {XKB_KEY_KP_Space, VK_SPACE},
      {XKB_KEY_Shift_L, VK_SHIFT},       {XKB_KEY_Shift_R, VK_SHIFT},
      {XKB_KEY_Control_L, VK_CONTROL},   {XKB_KEY_Control_R, VK_CONTROL},
      {XKB_KEY_Alt_L, VK_MENU},          {XKB_KEY_Alt_R, VK_MENU},
      {XKB_KEY_ISO_Level3_Shift, VK_MENU}, {XKB_KEY_Pause, VK_PAUSE},
      {XKB_KEY_Caps_Lock, VK_CAPITAL},   {XKB_KEY_Prior, VK_PRIOR},
      {XKB_KEY_Next, VK_NEXT},           {XKB_KEY_End, VK_END},
      {XKB_KEY_Home, VK_HOME},           {XKB_KEY_Left, VK_LEFT},
      {XKB_KEY_Up, VK_UP},               {XKB_KEY_Right, VK_RIGHT},
      {XKB_KEY_Down, VK_DOWN},           {XKB_KEY_Insert, VK_INSERT},
      {XKB_KEY_Delete, VK_DELETE},       {XKB_KEY_KP_Prior, VK_PRIOR},
      {XKB_KEY_KP_Next, VK_NEXT},        {XKB_KEY_KP_End, VK_END},
      {XKB_KEY_KP_Home, VK_HOME},        {XKB_KEY_KP_Left, VK_LEFT},
      {XKB_KEY_KP_Up, VK_UP},            {XKB_KEY_KP_Right, VK_RIGHT},
      {XKB_KEY_KP_Down, VK_DOWN},        {XKB_KEY_KP_Insert, VK_INSERT},
      {XKB_KEY_KP_Delete, VK_DELETE},    {XKB_KEY_Print, 0x2C},        // VK_SNAPSHOT
      {XKB_KEY_Super_L, 0x5B},           {XKB_KEY_Super_R, 0x5C},      // VK_LWIN, VK_RWIN
      {XKB_KEY_Menu, 0x5D},              {XKB_KEY_KP_Multiply, 0x6A},  // VK_APPS, VK_MULTIPLY
      {XKB_KEY_KP_Add, 0x6B},            {XKB_KEY_KP_Subtract, 0x6D},  // VK_ADD, VK_SUBTRACT
      {XKB_KEY_KP_Decimal, 0x6E},        {XKB_KEY_KP_Divide, 0x6F},    // VK_DECIMAL, VK_DIVIDE
      {XKB_KEY_Num_Lock, 0x90},          {XKB_KEY_Scroll_Lock, 0x91},  // VK_NUMLOCK, VK_SCROLL
      {XKB_KEY_semicolon, 0xBA},         {XKB_KEY_equal, 0xBB},        // VK_OEM_1, VK_OEM_PLUS
      {XKB_KEY_comma, 0xBC},             {XKB_KEY_minus, 0xBD},        // VK_OEM_COMMA, VK_OEM_MINUS
      {XKB_KEY_period, 0xBE},            {XKB_KEY_slash, 0xBF},        // VK_OEM_PERIOD, VK_OEM_2
      {XKB_KEY_grave, 0xC0},             {XKB_KEY_bracketleft, 0xDB},  // VK_OEM_3, VK_OEM_4
      {XKB_KEY_backslash, 0xDC},         {XKB_KEY_bracketright, 0xDD}, // VK_OEM_5, VK_OEM_6
      {XKB_KEY_apostrophe, 0xDE},        {XKB_KEY_less, 0xE2},         // VK_OEM_7, VK_OEM_102
  };
  // A linear search in which the first pair holding the symbol wins.
  for (const Pair& p : kTable)
    if (p.sym == sym) return p.vk;
  return 0;
}

// The state is released before the keymap it was built from, and the context last.
Keyboard::~Keyboard() {
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (context_) xkb_context_unref(context_);
}

// The first successful call sets up the extension, the context and the event selection. Later
// calls, as after a keymap change, only build the keymap and state again. Any failure returns
// false.
bool Keyboard::Load(xcb_connection_t* c) {
  // If the extension setup or the context creation fails, context_ stays null, so the next call
  // tries the whole setup again.
  if (!context_) {
    uint8_t base = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &base, nullptr))
      return false;
    eventBase_ = base;
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_) return false;
    device_ = xkb_x11_get_core_keyboard_device_id(c);
    // The keymap and the modifiers as the server changes them; a held key
    // repeats as presses only.
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                            XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                          XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                          XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // Only the listed event types and map parts are selected, for the core keyboard device.
    xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(device_), events, 0, events, maps, maps, nullptr);
    xcb_xkb_per_client_flags(c, static_cast<xcb_xkb_device_spec_t>(device_), XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                             XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
  }
  if (device_ < 0) return false;
  // The new keymap and state are both built before the old ones are released, so a failure here
  // leaves the previous pair in use.
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, c, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return false;
  xkb_state* state = xkb_x11_state_new_from_device(keymap, c, device_);
  if (!state) {
    xkb_keymap_unref(keymap);
    return false;
  }
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
  return true;
}

void Keyboard::UpdateMask(uint32_t base, uint32_t latched, uint32_t locked, int32_t baseGroup, int32_t latchedGroup,
                          uint32_t lockedGroup) {
  // Ignored until Load has built a state; the server's group numbers are taken as layout indexes.
  if (state_)
    xkb_state_update_mask(state_, base, latched, locked, static_cast<xkb_layout_index_t>(baseGroup),
                          static_cast<xkb_layout_index_t>(latchedGroup), lockedGroup);
}

int Keyboard::Vk(xcb_keycode_t key) const {
  if (!keymap_) return 0;
  // By the key's own (unshifted) symbol: Shift+1 is still the key '1'.
  const xkb_keysym_t* syms = nullptr;
  const xkb_layout_index_t layout = state_ ? xkb_state_key_get_layout(state_, key) : 0;
  // This reads level 0 of the layout the key is in now, falling back to the first layout when that
  // one is invalid. If the first symbol at that level has no VK code, the loop tries the rest.
  const int n = xkb_keymap_key_get_syms_by_level(keymap_, key, layout == XKB_LAYOUT_INVALID ? 0 : layout, 0, &syms);
  for (int i = 0; i < n; ++i)
    if (const int vk = VkFromKeysym(syms[i])) return vk;
  // Keys a program remapped for a moment (xdotool type) have one level.
  return state_ ? VkFromKeysym(xkb_state_key_get_one_sym(state_, key)) : 0;
}

std::u32string Keyboard::Text(xcb_keycode_t key) const {
  if (!state_) return {};
  // This uses the modifiers last given by UpdateMask. A result of 0 means the key makes no
  // character, and 0x7F is the DEL control character; both give empty text.
  const uint32_t c = xkb_state_key_get_utf32(state_, key);
  if (!c || c == 0x7F) return {};
  return std::u32string(1, static_cast<char32_t>(c));
}

}  // namespace vlx::ui::x11
