// The storyboard document's text: UTF-16LE, CR LF line ends, one element per
// scene in order; the closing tag is always last.
#include "StoryboardElement.h"

#include "win/format.h"
#include "win/text.h"

namespace plixo {

namespace {
constexpr size_t kMaxChars = 511;  // the element buffer holds 512 UTF-16 units with the terminator
constexpr const wchar_t* kHead = L"<STORYBOARD>\r\n";
constexpr const wchar_t* kWithTimecode =
    L"%s<STORYBOARD_ELEMENT INDEX=\"%I64d\" TIMECODE=\"%02d:%02d:%02d%c%02d\" THUMBNAIL=\"scenechange_%I64d.jpg\" "
    L"USERMODE=\"FALSE\" />\r\n</STORYBOARD>";
constexpr const wchar_t* kWithoutTimecode =
    L"%s<STORYBOARD_ELEMENT INDEX=\"%I64d\" TIMECODE=\"--:--:--:--\" THUMBNAIL=\"scenechange_%I64d.jpg\" "
    L"USERMODE=\"FALSE\" />\r\n</STORYBOARD>";
}  // namespace

std::u16string FormatElement(int64_t frame, const SmpteTimecode& timecode, bool first) {
  const wchar_t* head = first ? kHead : L"";
  std::wstring text;
  if (vlx::timecode::IsAbsent(timecode)) {
    text = vlx::Format(kMaxChars, kWithoutTimecode, head, frame, frame);
  } else {
    TimecodeDecoded d;
    vlx::timecode::Decode(&timecode, vlx::timecode::kFieldRate60, &d);
    const wchar_t separator = vlx::timecode::DropFrameBit(timecode) ? L';' : L':';
    text = vlx::Format(kMaxChars, kWithTimecode, head, frame, d.hours, d.minutes, d.seconds, separator, d.frames,
                       frame);
  }
  return vlx::text::ToUtf16(text);
}

}  // namespace plixo
