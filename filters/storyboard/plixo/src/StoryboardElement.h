// The storyboard document's text: UTF-16LE without byte-order mark or XML
// declaration, CR LF line ends. After n elements it reads
//   <STORYBOARD>\r\n
//   <STORYBOARD_ELEMENT .../>\r\n   (n times)
//   </STORYBOARD>
// Each element is written over the closing tag of the previous one, so the
// file is a complete document after every element. Readers of storyboards rely
// on this shape byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "vlx/SmpteTimecode.h"

namespace plixo {

// Byte length of "</STORYBOARD>" in UTF-16: how far the next element starts
// before the end of the previous one.
constexpr uint64_t kClosingTagBytes = 26;

// The text written for one element: with the "<STORYBOARD>\r\n" head when it is
// the document's first, then the element for frame n with the timecode's text
// ("--:--:--:--" when all eight bytes are 0xFF), "\r\n" and the closing tag.
std::u16string FormatElement(int64_t frame, const SmpteTimecode& timecode, bool first);

}  // namespace plixo
